#pragma once
// Real FFTs of any length through FFTW3: forward (real -> half spectrum) and inverse
// (half spectrum -> real, scaled by 1/n so that Inverse(Forward(x)) == x). Plans are made
// once per length and kept; making a plan is serialised (FFTW's planner is not thread-safe),
// running one is not.

#include <complex>
#include <cstddef>
#include <vector>

namespace sonivel {

// The half spectrum of x: n / 2 + 1 bins, bin k at k x rate / n.
std::vector<std::complex<double>> ForwardFft(const std::vector<double>& x);
// The same of x zero-padded to n samples (n at least x's size).
std::vector<std::complex<double>> ForwardFft(const std::vector<double>& x, std::size_t n);

// The real signal of length n whose half spectrum is `spectrum` (n / 2 + 1 bins).
std::vector<double> InverseFft(const std::vector<std::complex<double>>& spectrum, std::size_t n);

// The smallest power of two at least n (1 for 0).
std::size_t NextPowerOfTwo(std::size_t n);

} // namespace sonivel
