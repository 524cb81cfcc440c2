#include "YinDetector.h"

#include <algorithm>
#include <cmath>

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

// Sum of squares in double precision; four independent sums keep the additions from waiting on
// each other (the window is thousands of samples, so one running sum would be a long chain).
double sumOfSquares(const float* x, int count) noexcept
{
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    int i = 0;
    for (; i + 4 <= count; i += 4)
    {
        s0 += static_cast<double>(x[i]) * x[i];
        s1 += static_cast<double>(x[i + 1]) * x[i + 1];
        s2 += static_cast<double>(x[i + 2]) * x[i + 2];
        s3 += static_cast<double>(x[i + 3]) * x[i + 3];
    }
    for (; i < count; ++i)
        s0 += static_cast<double>(x[i]) * x[i];
    return (s0 + s1) + (s2 + s3);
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
    difference.assign(static_cast<size_t>(halfWindow) + 1, 0.0f);
    normalised.assign(static_cast<size_t>(halfWindow) + 1, 1.0f);
    hop = 0;
    spans.clear();
    spanValues.clear();
    reset();
}

void YinDetector::prepareStream(int newHop)
{
    hop = std::max(0, newHop);
    spans.clear();
    spanValues.clear();
    if (hop == 0)
        return;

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
    const double rms = std::sqrt(sumOfSquares(x, windowSize) / windowSize);
    if (!(rms >= silenceRms) || !std::isfinite(rms))
        return 0.0f;

    streamWindow = x;
    streamWindowEnd = streamEnd;
    startDifference();
    return finishDetection(confidence);
}

float YinDetector::finishDetection(float* confidence) noexcept
{
    const int tau = findPeriodLag();
    if (tau < 0)
        return 0.0f;

    // Written as "not within" so that a NaN difference is rejected too.
    const float dip = normalised[static_cast<size_t>(tau)];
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
    normalised[0] = 1.0f;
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
    normaliseDifference(readyLags + 1, upTo);
    readyLags = upTo;
}

void YinDetector::sumStreamLags(int firstLag, int lastLag) noexcept
{
    // Oldest first: the tail of the span ending wholeSpans hops before the window's end, then the
    // whole spans up to the newest one.
    const int wholeSpans = static_cast<int>(spans.size()) - 1;
    const std::int64_t end = streamWindowEnd;
    float* d = difference.data();
    for (int tau = firstLag; tau <= lastLag; ++tau)
        d[tau] = 0.0f;
    if (tailLength > 0)
    {
        const SpanSums& oldest = spanEndingAt(end - static_cast<std::int64_t>(wholeSpans) * hop, false, lastLag);
        for (int tau = firstLag; tau <= lastLag; ++tau)
            d[tau] = oldest.tail[tau - 1];
    }
    for (int k = wholeSpans - 1; k >= 0; --k)
    {
        const SpanSums& span = spanEndingAt(end - static_cast<std::int64_t>(k) * hop, true, lastLag);
        for (int tau = firstLag; tau <= lastLag; ++tau)
            d[tau] += span.head[tau - 1] + span.tail[tau - 1];
    }
}

const YinDetector::SpanSums& YinDetector::spanEndingAt(std::int64_t spanEnd, bool whole, int lags) noexcept
{
    // The span itself when it has been summed before; else a record that no span of this window
    // uses (there is one, since this span is not among them).
    const std::int64_t streamEnd = streamWindowEnd;
    const auto partOfThisWindow = [&](const SpanSums& span)
    {
        if (!span.used || span.end > streamEnd)
            return false;
        const std::int64_t back = streamEnd - span.end;
        return back % hop == 0 && back / hop < static_cast<std::int64_t>(spans.size());
    };
    SpanSums* record = nullptr;
    for (auto& span : spans)
    {
        if (span.used && span.end == spanEnd)
        {
            record = &span;
            break;
        }
        if (record == nullptr && !partOfThisWindow(span))
            record = &span;
    }
    if (record == nullptr)
        record = &spans.front();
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
    const float* start = streamWindow + windowSize - (streamEnd - spanEnd) - hop;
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

void YinDetector::normaliseDifference(int firstLag, int lastLag) noexcept
{
    for (int tau = firstLag; tau <= lastLag; ++tau)
    {
        const double d = difference[static_cast<size_t>(tau)];
        runningSum += d;
        normalised[static_cast<size_t>(tau)] = runningSum > 0.0 ? static_cast<float>(tau * d / runningSum) : 1.0f;
    }
}

int YinDetector::findPeriodLag() noexcept
{
    // Starting one lag below minLag keeps tones just above maxHz inside the 3 % margin reachable.
    for (int tau = std::max(2, minLag - 1); tau <= maxLag; ++tau)
    {
        ensureLags(tau);
        if (normalised[static_cast<size_t>(tau)] < threshold)
        {
            while (tau + 1 <= maxLag && (ensureLags(tau + 1), true) &&
                   normalised[static_cast<size_t>(tau) + 1] < normalised[static_cast<size_t>(tau)])
                ++tau;
            return tau;
        }
    }

    // No dip crossed the threshold: fall back to the deepest one, which acceptance may still take.
    ensureLags(maxLag);
    int bestLag = -1;
    float bestValue = 1.0e30f;
    for (int tau = minLag; tau <= maxLag; ++tau)
    {
        if (normalised[static_cast<size_t>(tau)] < bestValue)
        {
            bestValue = normalised[static_cast<size_t>(tau)];
            bestLag = tau;
        }
    }
    return bestLag;
}

double YinDetector::refineLag(int tau) const noexcept
{
    if (tau <= 1 || tau >= maxLag)
        return tau;

    const double a = normalised[static_cast<size_t>(tau) - 1];
    const double b = normalised[static_cast<size_t>(tau)];
    const double c = normalised[static_cast<size_t>(tau) + 1];
    const double den = a - 2.0 * b + c;

    if (std::abs(den) <= 1.0e-9)
        return tau;

    const double shift = 0.5 * (a - c) / den;
    return (shift > -1.0 && shift < 1.0) ? tau + shift : static_cast<double>(tau);
}
