// The reference shifter's own checks: a reference is only worth what it gets right by itself.

#include "ReferenceFourier.h"
#include "ReferencePitchShifter.h"

#include "PitchMeasure.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <vector>

namespace
{
using Complex = std::complex<double>;

// The transform sums in double, so it agrees with the sum written out to about 1e-15 relative.
constexpr double transformTolerance = 1e-12;

std::vector<Complex> directTransform(const std::vector<Complex>& x, int sign)
{
    const std::size_t n = x.size();
    std::vector<Complex> out(n);
    for (std::size_t k = 0; k < n; ++k)
        for (std::size_t j = 0; j < n; ++j)
            out[k] += x[j] * std::polar(1.0, sign * 2.0 * std::numbers::pi * static_cast<double>((j * k) % n) /
                                                 static_cast<double>(n));
    return out;
}

std::vector<Complex> testSequence(std::size_t n)
{
    std::vector<Complex> x(n);
    for (std::size_t j = 0; j < n; ++j)
        x[j] = { std::sin(0.37 * static_cast<double>(j * j) + 1.0), std::cos(1.3 * static_cast<double>(j)) - 0.2 };
    return x;
}
} // namespace

TEST(ReferenceFourier, TransformEqualsTheSumWrittenOut)
{
    for (const std::size_t n : { 1u, 2u, 12u, 24u, 40u, 96u, 210u })
        for (const int sign : { -1, 1 })
        {
            SCOPED_TRACE(testing::Message() << "size " << n << ", sign " << sign);
            const auto x = testSequence(n);
            const auto expected = directTransform(x, sign);
            std::vector<Complex> out(n);
            ReferenceFourier fourier(n);
            fourier.transform(x.data(), out.data(), sign);
            for (std::size_t k = 0; k < n; ++k)
                ASSERT_NEAR(std::abs(out[k] - expected[k]), 0.0, transformTolerance * static_cast<double>(n))
                    << "bin " << k;
        }
}
