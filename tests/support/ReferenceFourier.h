#pragma once

#include <complex>
#include <cstddef>
#include <vector>

/*
  A discrete Fourier transform in double precision for test references, written without anything
  of the engine's own transform: a recursive decimation in time over the prime factors of the size,
  each twiddle taken from a table of exp(-2 pi i m / n) evaluated in double. Slower than the
  engine's transform and not real-time safe, but accurate to about 1e-15 relative, so that its
  rounding vanishes beside the single-precision arithmetic it checks.

    ReferenceFourier fourier(6144);
    fourier.forwardHalfBin(frame, spectrum);   // spectrum[k] = sum x[n] exp(-2 pi i n (k + 0.5) / N)
*/
class ReferenceFourier
{
public:
    using Complex = std::complex<double>;

    ReferenceFourier() = default;
    explicit ReferenceFourier(std::size_t size) { resize(size); }

    // Tables for transforms of size points (allocates).
    void resize(std::size_t size);

    std::size_t size() const noexcept { return n; }

    // out[k] = sum over j of in[j] * exp(sign * 2 pi i j k / size), unscaled; sign is -1 or +1.
    void transform(const Complex* in, Complex* out, int sign);

    // The half-bin-shifted spectrum of a real frame of size samples: spectrum[k] for k < size / 2
    // is sum over j of frame[j] * exp(-2 pi i j (k + 0.5) / size).
    void forwardHalfBin(const double* frame, Complex* spectrum);

    // The real frame whose half-bin-shifted spectrum is spectrum (size / 2 values), times size:
    // frame[j] = 2 Re(sum over k < size / 2 of spectrum[k] * exp(+2 pi i j (k + 0.5) / size)).
    void inverseHalfBin(const Complex* spectrum, double* frame);

private:
    void transformStrided(const Complex* in, std::size_t stride, std::size_t count, Complex* out, int sign);
    Complex twiddle(std::size_t exponent, std::size_t count, int sign) const;

    std::size_t n = 0;
    // exp(-2 pi i m / n) for m < n.
    std::vector<Complex> roots;
    // exp(-pi i m / n) for m < n: the half-bin shift.
    std::vector<Complex> halfBinShift;
    std::vector<Complex> work;
    std::vector<Complex> result;
    std::vector<Complex> combine;
};
