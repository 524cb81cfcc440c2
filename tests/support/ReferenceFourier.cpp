#include "ReferenceFourier.h"

#include <numbers>

namespace
{
std::size_t smallestFactor(std::size_t count)
{
    for (std::size_t p = 2; p * p <= count; ++p)
        if (count % p == 0)
            return p;
    return count;
}

// The plain product; the library's operator also recovers infinities from NaN, at a call per product.
std::complex<double> times(std::complex<double> a, std::complex<double> b)
{
    return { a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real() };
}
} // namespace

void ReferenceFourier::resize(std::size_t size)
{
    n = size;
    roots.resize(n);
    halfBinShift.resize(n);
    for (std::size_t m = 0; m < n; ++m)
    {
        const double turn = static_cast<double>(m) / static_cast<double>(n);
        roots[m] = std::polar(1.0, -2.0 * std::numbers::pi * turn);
        halfBinShift[m] = std::polar(1.0, -std::numbers::pi * turn);
    }
    work.resize(n);
    result.resize(n);
    combine.resize(n);
}

ReferenceFourier::Complex ReferenceFourier::twiddle(std::size_t exponent, std::size_t count, int sign) const
{
    // exp(sign 2 pi i exponent / count), with count a divisor of n.
    const Complex w = roots[(exponent % count) * (n / count)];
    return sign < 0 ? w : std::conj(w);
}

void ReferenceFourier::transform(const Complex* in, Complex* out, int sign)
{
    if (n == 0)
        return;
    transformStrided(in, 1, n, out, sign);
}

void ReferenceFourier::transformStrided(const Complex* in, std::size_t stride, std::size_t count, Complex* out,
                                        int sign)
{
    if (count == 1)
    {
        out[0] = in[0];
        return;
    }

    // The p decimated sequences in[p j + r], each transformed into its own stretch of out, then
    // combined: X[k + q m] = sum over r of exp(sign 2 pi i r (k + q m) / count) Y_r[k].
    const std::size_t p = smallestFactor(count);
    const std::size_t m = count / p;
    for (std::size_t r = 0; r < p; ++r)
        transformStrided(in + r * stride, stride * p, m, out + r * m, sign);

    if (p == 2)
    {
        // The two-point butterfly, the common case.
        for (std::size_t k = 0; k < m; ++k)
        {
            const Complex even = out[k];
            const Complex odd = times(out[m + k], twiddle(k, count, sign));
            out[k] = even + odd;
            out[m + k] = even - odd;
        }
        return;
    }

    Complex* y = combine.data();
    for (std::size_t k = 0; k < m; ++k)
    {
        for (std::size_t r = 0; r < p; ++r)
            y[r] = out[r * m + k];
        for (std::size_t q = 0; q < p; ++q)
        {
            Complex sum = 0.0;
            for (std::size_t r = 0; r < p; ++r)
                sum += times(y[r], twiddle(r * (k + q * m), count, sign));
            out[q * m + k] = sum;
        }
    }
}

void ReferenceFourier::forwardHalfBin(const double* frame, Complex* spectrum)
{
    for (std::size_t j = 0; j < n; ++j)
        work[j] = frame[j] * halfBinShift[j];
    transform(work.data(), result.data(), -1);
    for (std::size_t k = 0; k < n / 2; ++k)
        spectrum[k] = result[k];
}

void ReferenceFourier::inverseHalfBin(const Complex* spectrum, double* frame)
{
    // A real frame's half-bin spectrum is conjugate-symmetric about its middle (bin n - 1 - k is
    // the conjugate of bin k), so the upper half's contribution is the conjugate of the lower's.
    for (std::size_t k = 0; k < n; ++k)
        work[k] = k < n / 2 ? spectrum[k] : Complex {};
    transform(work.data(), result.data(), +1);
    for (std::size_t j = 0; j < n; ++j)
        frame[j] = 2.0 * times(result[j], std::conj(halfBinShift[j])).real();
}
