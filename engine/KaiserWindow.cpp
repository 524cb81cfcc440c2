/*
 * Builds a Kaiser window from a power series for the Bessel function. A caller turns its block
 * length and interval into beta, then fills the window with it.
 */
#include "KaiserWindow.h"

#include <algorithm>
#include <cmath>
#include <numbers>

double besselI0(double z) noexcept
{
    const double zSquared = z * z;
    double term = 1.0;
    double sum = 0.0;
    double m = 0.0;
    do
    {
        m += 1.0;
        // Adding before the next term is computed makes the sum at least 1, even for z = 0.
        sum += term;
        term = term * zSquared / (4.0 * m * m);
    } while (term > 1e-4);
    return sum;
}

double kaiserBetaFor(std::uint64_t blockSamples, std::uint64_t intervalSamples) noexcept
{
    const double overlap = static_cast<double>(blockSamples) / static_cast<double>(intervalSamples);
    double widened = overlap + 8.0 / ((overlap + 3.0) * (overlap + 3.0)) + 0.25 * std::max(0.0, 3.0 - overlap);
    // The floor of 2 keeps the square root's argument from going negative. An overlap of 1 gives 1
    // + 0.5 + 0.5 = 2 and so beta 0; an overlap of 4 gives about 4.163 and beta about 5.74.
    widened = std::max(2.0, widened);
    return std::numbers::pi * std::sqrt(widened * widened / 4.0 - 1.0);
}

void fillKaiserWindow(std::vector<float>& window, double beta)
{
    const auto length = window.size();
    const double scale = 1.0 / besselI0(beta);
    for (std::size_t i = 0; i < length; ++i)
    {
        // Length 4 gives u = -1, -0.5, 0, 0.5; length 5 gives -0.8, -0.4, 0, 0.4, 0.8.
        const double t = (length % 2 == 0) ? 2.0 * static_cast<double>(i) : 2.0 * static_cast<double>(i) + 1.0;
        const double u = t / static_cast<double>(length) - 1.0;
        window[i] = static_cast<float>(scale * besselI0(beta * std::sqrt(1.0 - u * u)));
    }
}
