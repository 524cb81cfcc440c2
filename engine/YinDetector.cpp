#include "YinDetector.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace
{
constexpr double defaultRate = 44100.0;
constexpr double defaultLowestHz = 40.0;
constexpr int minimumWindow = 256;
constexpr int largestLag = 1 << 30;

// Truncates a lag or length computed in double; non-positive and NaN give 0 and huge values
// saturate, so a degenerate rate or range can never overflow the int conversion.
int truncateToInt(double value) noexcept
{
    if (!(value > 0.0))
        return 0;
    if (value >= static_cast<double>(largestLag))
        return largestLag;
    return static_cast<int>(value);
}

bool isUsableRate(double rate) noexcept { return rate > 0.0 && std::isfinite(rate); }

// The record of a ring of records that a stream position ending a hop selects: consecutive hops
// select consecutive records, whatever the sign of the position.
std::size_t recordOf(std::int64_t end, int hop, std::size_t records) noexcept
{
    const std::int64_t hops = end / hop - (end % hop < 0 ? 1 : 0);
    const auto count = static_cast<std::int64_t>(records);
    const std::int64_t slot = hops % count;
    return static_cast<std::size_t>(slot < 0 ? slot + count : slot);
}

// The record hopsBack hops before the one newest selects (hopsBack < records).
std::size_t recordBefore(std::size_t newest, int hopsBack, std::size_t records) noexcept
{
    const auto back = static_cast<std::size_t>(hopsBack);
    return newest >= back ? newest - back : newest + records - back;
}
} // namespace

int YinDetector::windowSizeFor(double rate, double lowestHz) noexcept
{
    if (!isUsableRate(rate))
        rate = defaultRate;
    if (!(lowestHz > 1.0))
        lowestHz = defaultLowestHz;

    const int period = std::min(truncateToInt(std::ceil(rate / lowestHz)), 1 << 24);
    const int length = std::max(1024, period + 8);
    return (length + 63) / 64 * 64;
}

void YinDetector::prepare(double rate, int N)
{
    sampleRate = isUsableRate(rate) ? rate : defaultRate;
    windowSize = std::max(minimumWindow, N);
    halfWindow = windowSize / 2;
    updateLags();

    squaredDifferences = fastestSquaredDifferenceKernel();
    sumOfSquares = fastestSumOfSquaresKernel();
    difference.assign(static_cast<size_t>(halfWindow) + 1, 0.0f);
    cumulative.assign(static_cast<size_t>(halfWindow) + 1, 0.0);
    hop = 0;
    spans.clear();
    spanValues.clear();
    hopEnergies.clear();
    reset();
}

void YinDetector::prepareStream(int newHop)
{
    hop = std::max(0, newHop);
    spans.clear();
    spanValues.clear();
    hopEnergies.clear();
    if (hop == 0)
        return;

    // The window is the first windowSize mod hop samples and whole hops, one record for each and
    // one more for the hop that the next window adds.
    hopEnergies.resize(static_cast<size_t>(windowSize / hop + 1));

    // The newest halfWindow samples span whole hops and the tail of one more.
    tailLength = halfWindow % hop;
    const int spanCount = halfWindow / hop + 1;
    const auto lags = static_cast<size_t>(halfWindow);
    spanValues.assign(static_cast<size_t>(spanCount) * 2 * lags, 0.0f);
    spans.resize(static_cast<size_t>(spanCount));
    for (size_t i = 0; i < spans.size(); ++i)
    {
        spans[i].head = spanValues.data() + 2 * i * lags;
        spans[i].tail = spans[i].head + lags;
    }
    clearStream();
}

void YinDetector::clearStream() noexcept
{
    for (auto& span : spans)
    {
        span.used = false;
        span.end = 0;
        span.lags = 0;
        span.hasHead = false;
    }
    for (auto& energy : hopEnergies)
        energy = {};
}

void YinDetector::reset() noexcept { delay = static_cast<float>(halfWindow * 0.5); }

void YinDetector::setRange(double newMinHz, double newMaxHz) noexcept
{
    minHz = newMinHz;
    maxHz = newMaxHz;
    updateLags();
}

void YinDetector::updateLags() noexcept
{
    const int lagLimit = halfWindow - 2;
    minLag = std::max(2, truncateToInt(sampleRate / maxHz));
    maxLag = std::min(truncateToInt(std::ceil(sampleRate / minHz)), lagLimit);

    // A range narrower than a few lags still needs a dip with neighbours on both sides.
    if (maxLag <= minLag + 2)
        maxLag = std::min(minLag + 3, lagLimit);
}

float YinDetector::detect(const float* samples, int length, float* confidence) noexcept
{
    if (confidence != nullptr)
        *confidence = 0.0f;

    // An unprepared detector has no work buffers yet.
    if (samples == nullptr || length < windowSize || difference.size() < static_cast<size_t>(halfWindow) + 1)
        return 0.0f;

    const float* x = samples + (length - windowSize);

    const double energy = sumOfSquares(x, windowSize);
    const double rms = std::sqrt(energy / windowSize);
    if (!(rms >= silenceRms) || !std::isfinite(rms))
        return 0.0f;

    computeDifference(x);
    streamWindow = nullptr;
    startDifference();
    ensureLags(maxLag);
    return finishDetection(confidence);
}

float YinDetector::detectInStream(const float* samples, int length, std::int64_t streamEnd, float* confidence) noexcept
{
    if (hop == 0)
        return detect(samples, length, confidence);

    if (confidence != nullptr)
        *confidence = 0.0f;
    if (samples == nullptr || length < windowSize || difference.size() < static_cast<size_t>(halfWindow) + 1)
        return 0.0f;

    const float* x = samples + (length - windowSize);
    streamWindow = x;
    streamWindowEnd = streamEnd;
    newestSpanRecord = recordOf(streamEnd, hop, spans.size());
    const double rms = std::sqrt(streamWindowEnergy() / windowSize);
    if (!(rms >= silenceRms) || !std::isfinite(rms))
        return 0.0f;

    startDifference();
    return finishDetection(confidence);
}

double YinDetector::streamWindowEnergy() noexcept
{
    // The samples before the window's whole hops, then the hops oldest first, each summed once
    // by the first window that holds it.
    const int wholeHops = windowSize / hop;
    const int partial = windowSize - wholeHops * hop;
    double energy = sumOfSquares(streamWindow, partial);
    const std::size_t newest = recordOf(streamWindowEnd, hop, hopEnergies.size());
    for (int k = wholeHops - 1; k >= 0; --k)
    {
        const std::int64_t end = streamWindowEnd - static_cast<std::int64_t>(k) * hop;
        HopEnergy& record = hopEnergies[recordBefore(newest, k, hopEnergies.size())];
        if (!record.used || record.end != end)
            record = { true, end, sumOfSquares(streamWindow + windowSize - (k + 1) * hop, hop) };
        energy += record.energy;
    }
    return energy;
}

float YinDetector::finishDetection(float* confidence) noexcept
{
    const int tau = findPeriodLag();
    if (tau < 0)
        return 0.0f;

    // Written as "not within" so that a NaN difference is rejected too.
    const float dip = normalisedAt(tau);
    if (!(dip <= acceptance))
        return 0.0f;

    const double t = refineLag(tau);
    if (t <= 0.0)
        return 0.0f;

    const double hz = sampleRate / t;
    if (hz > maxHz * 1.03 || hz < minHz * 0.97)
        return 0.0f;

    delay = static_cast<float>((halfWindow + t) * 0.5);

    if (confidence != nullptr)
        *confidence = std::clamp(1.0f - dip, 0.0f, 1.0f);

    return static_cast<float>(hz);
}

void YinDetector::computeDifference(const float* x) noexcept
{
    // The newest halfWindow samples are compared with the same span tau samples earlier.
    const float* newest = x + (windowSize - halfWindow);

    difference[0] = 0.0f;
    squaredDifferences(newest, halfWindow, 1, maxLag, difference.data() + 1);
}

void YinDetector::startDifference() noexcept
{
    difference[0] = 0.0f;
    cumulative[0] = 0.0;
    readyLags = 0;
    runningSum = 0.0;
}

void YinDetector::ensureLags(int lags) noexcept
{
    if (lags <= readyLags)
        return;
    // A window of the stream sums its lags a group at a time, as far as the search has got: a
    // voiced window finds its period long before the largest lag.
    const int upTo = streamWindow != nullptr ? std::min(maxLag, std::max(lags, readyLags + lagGroup)) : maxLag;
    if (streamWindow != nullptr)
        sumStreamLags(readyLags + 1, upTo);
    accumulateDifference(readyLags + 1, upTo);
    readyLags = upTo;
}

void YinDetector::sumStreamLags(int firstLag, int lastLag) noexcept
{
    // Oldest first: the tail of the span ending wholeSpans hops before the window's end, then the
    // whole spans up to the newest one.
    const int wholeSpans = static_cast<int>(spans.size()) - 1;
    float* d = difference.data();
    for (int tau = firstLag; tau <= lastLag; ++tau)
        d[tau] = 0.0f;
    if (tailLength > 0)
    {
        const SpanSums& oldest = spanEndingAt(wholeSpans, false, lastLag);
        for (int tau = firstLag; tau <= lastLag; ++tau)
            d[tau] = oldest.tail[tau - 1];
    }
    for (int k = wholeSpans - 1; k >= 0; --k)
    {
        const SpanSums& span = spanEndingAt(k, true, lastLag);
        for (int tau = firstLag; tau <= lastLag; ++tau)
            d[tau] += span.head[tau - 1] + span.tail[tau - 1];
    }
}

const YinDetector::SpanSums& YinDetector::spanEndingAt(int hopsBack, bool whole, int lags) noexcept
{
    const std::int64_t spanEnd = streamWindowEnd - static_cast<std::int64_t>(hopsBack) * hop;
    // Spans live in the record their end selects: the spans of one window end whole hops apart,
    // so they select different records, and a record holding another span than the one wanted
    // holds none of this window's.
    SpanSums* record = &spans[recordBefore(newestSpanRecord, hopsBack, spans.size())];
    if (!record->used || record->end != spanEnd || (whole && !record->hasHead))
    {
        record->used = true;
        record->end = spanEnd;
        record->lags = 0;
        record->hasHead = whole;
    }
    if (record->lags >= lags)
        return *record;
    // A whole span that has become the oldest one keeps only its tail: the samples its head lags
    // behind lie before this window, and no later window holds the span whole again.
    if (!whole)
        record->hasHead = false;

    // The lags not summed yet, from this window, which holds the span and the lags' samples
    // before it; of the oldest span only the tail lies inside the window, and only it is needed.
    const float* start = streamWindow + windowSize - (streamWindowEnd - spanEnd) - hop;
    const int headLength = hop - tailLength;
    const int first = record->lags + 1;
    const int count = lags - record->lags;
    if (record->hasHead)
        squaredDifferences(start, headLength, first, count, record->head + record->lags);
    if (tailLength > 0)
        squaredDifferences(start + headLength, tailLength, first, count, record->tail + record->lags);
    else
        std::fill_n(record->tail + record->lags, count, 0.0f);
    record->lags = lags;
    return *record;
}

void YinDetector::accumulateDifference(int firstLag, int lastLag) noexcept
{
    // A local sum: stores to cumulative could alias the member, which would keep it in memory.
    double sum = runningSum;
    for (int tau = firstLag; tau <= lastLag; ++tau)
    {
        sum += static_cast<double>(difference[static_cast<size_t>(tau)]);
        cumulative[static_cast<size_t>(tau)] = sum;
    }
    runningSum = sum;
}

float YinDetector::normalisedAt(int tau) const noexcept
{
    const double d = difference[static_cast<size_t>(tau)];
    const double sum = cumulative[static_cast<size_t>(tau)];
    return sum > 0.0 ? static_cast<float>(tau * d / sum) : 1.0f;
}

bool YinDetector::isBelowThreshold(int tau) const noexcept
{
    // normalisedAt(tau) < threshold without its division wherever the quotient is more than a
    // float's rounding away from the threshold: the products are off by a few double roundings
    // at most, far inside the margin. Non-finite values fail both tests and take the division.
    constexpr double margin = 1.0 / (1 << 20);
    constexpr double surelyBelow = static_cast<double>(threshold) * (1.0 - margin);
    constexpr double surelyAbove = static_cast<double>(threshold) * (1.0 + margin);
    const double sum = cumulative[static_cast<size_t>(tau)];
    if (!(sum > 0.0))
        return false; // normalisedAt is 1 there
    const double scaled = tau * static_cast<double>(difference[static_cast<size_t>(tau)]);
    if (scaled < sum * surelyBelow)
        return true;
    if (scaled > sum * surelyAbove)
        return false;
    return normalisedAt(tau) < threshold;
}

int YinDetector::findPeriodLag() noexcept
{
    // Starting one lag below minLag keeps tones just above maxHz inside the 3 % margin reachable.
    int tau = std::max(2, minLag - 1);
    while (tau <= maxLag)
    {
        ensureLags(tau);
        for (const int ready = std::min(readyLags, maxLag); tau <= ready; ++tau)
        {
            if (!isBelowThreshold(tau))
                continue;
            float here = normalisedAt(tau);
            while (tau + 1 <= maxLag)
            {
                ensureLags(tau + 1);
                const float next = normalisedAt(tau + 1);
                if (!(next < here))
                    break;
                ++tau;
                here = next;
            }
            return tau;
        }
    }

    // No dip crossed the threshold: fall back to the deepest one, which acceptance may still take.
    ensureLags(maxLag);
    int bestLag = -1;
    float bestValue = 1.0e30f;
    for (tau = minLag; tau <= maxLag; ++tau)
    {
        const float value = normalisedAt(tau);
        if (value < bestValue)
        {
            bestValue = value;
            bestLag = tau;
        }
    }
    return bestLag;
}

double YinDetector::refineLag(int tau) const noexcept
{
    if (tau <= 1 || tau >= maxLag)
        return tau;

    const double a = normalisedAt(tau - 1);
    const double b = normalisedAt(tau);
    const double c = normalisedAt(tau + 1);
    const double den = a - 2.0 * b + c;

    if (std::abs(den) <= 1.0e-9)
        return tau;

    const double shift = 0.5 * (a - c) / den;
    return (shift > -1.0 && shift < 1.0) ? tau + shift : static_cast<double>(tau);
}
