// The smoother of the band energies: eight stretches side by side, so that eight chains of
// additions are in flight instead of one.

#include "SpectralKernels.h"

#include "SpectralStretches.h"
#include "SpectralVectorMath.h"

#include <algorithm>
#include <iterator>

using namespace SpectralStretches;
#if QUILLOTONE_HAS_AVX2_PREDICTION
using namespace SpectralVectorMath;
#endif

void fillSmoothingPowers(float* powers, int stretch, float slew) noexcept
{
    const double factor = 1.0 - static_cast<double>(slew);
    double power = 1.0;
    for (int k = 0; k < stretch; ++k)
    {
        power *= factor;
        powers[k] = static_cast<float>(power);
    }
}

namespace
{
template <bool Upward, typename Step>
void runStretchesFromRest(const float* source, float* values, int bands, float rest, Step step) noexcept
{
    float v[smoothingLanes];
    std::fill(std::begin(v), std::end(v), rest);
    runStretches<Upward>(source, values, bands, v, 0, step);
}

#if QUILLOTONE_HAS_AVX2_PREDICTION
// The response to in over bands begin .. begin + length - 1 in pass order, eight at a time, the
// same products and sums as one by one; returns the bands done.
template <bool Upward>
__attribute__((target("avx2"))) int addResponseAvx2(float* values, int bands, int begin, int length,
                                                    const float* powers, float in) noexcept
{
    const __m256 carried = _mm256_set1_ps(in);
    const __m256i reversed = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    int k = 0;
    for (; k + 8 <= length; k += 8)
    {
        // Downward the eight bands lie below the k-th from the top, so the powers go in reverse.
        float* at = Upward ? values + begin + k : values + (bands - 8 - begin - k);
        __m256 response = _mm256_loadu_ps(powers + k);
        if (!Upward)
            response = _mm256_permutevar8x32_ps(response, reversed);
        _mm256_storeu_ps(at, _mm256_add_ps(_mm256_loadu_ps(at), _mm256_mul_ps(response, carried)));
    }
    return k;
}
#endif

template <bool Upward>
float smoothInStretches(const float* source, float* values, int bands, float slew, float carry,
                        const float* powers) noexcept
{
    runStretchesFromRest<Upward>(source, values, bands, 0.0f, [slew](float v, float x) { return v + (x - v) * slew; });

    // Then each stretch adds the decaying response to what the stretches before it carried in.
    const int stretch = smoothingStretch(bands);
    const auto at = [values, bands](int i) -> float& { return bandInPass<Upward>(values, bands, i); };
    float in = carry;
    for (int begin = 0; begin < bands; begin += stretch)
    {
        const int length = std::min(stretch, bands - begin);
        if (in != 0.0f)
        {
            int k = 0;
#if QUILLOTONE_HAS_AVX2_PREDICTION
            if (kernelsHaveAvx2)
                k = addResponseAvx2<Upward>(values, bands, begin, length, powers, in);
#endif
            for (; k < length; ++k)
                at(begin + k) += powers[k] * in;
        }
        in = at(begin + length - 1);
    }
    return in;
}
} // namespace

float smoothEnergies(float* values, int bands, float slew, float carry, bool upward, const float* powers,
                     const float* source) noexcept
{
    if (bands <= 0)
        return carry;
    if (source == nullptr)
        source = values;
    return upward ? smoothInStretches<true>(source, values, bands, slew, carry, powers)
                  : smoothInStretches<false>(source, values, bands, slew, carry, powers);
}
