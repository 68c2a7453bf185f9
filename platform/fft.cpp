/*
 * Runs real transforms through FFTW with one cached pair of plans per length. Each call looks up
 * or makes its plans under a lock, then copies its data into aligned buffers of its own and
 * executes without the lock, so threads can share a plan. The inverse also applies the 1/n scale
 * that FFTW leaves out.
 */
#include "platform/fft.hpp"

#include <fftw3.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace sonivel {

namespace {

// Memory from fftw_alloc_* must go back through fftw_free, not delete.
struct FftwFree {
    void operator()(void* p) const { fftw_free(p); }
};

// One length's plans and buffers. FFTW's "new-array execute" functions run a plan on other
// arrays of the same alignment, so callers share the plans, each with arrays of its own.
struct Plans {
    fftw_plan forward = nullptr;
    fftw_plan inverse = nullptr;
};

std::mutex& PlannerLock() {
    static std::mutex lock;
    return lock;
}

// The plans made so far, one pair per length, destroyed when the program ends.
class PlanCache {
public:
    PlanCache() = default;
    PlanCache(const PlanCache&) = delete;
    PlanCache& operator=(const PlanCache&) = delete;
    ~PlanCache() {
        // Plans have to be destroyed before fftw_cleanup, which leaves existing plans undefined.
        for (auto& [length, made] : plans_) {
            fftw_destroy_plan(made.forward);
            fftw_destroy_plan(made.inverse);
        }
        fftw_cleanup(); // the planner's own tables
    }
    std::map<std::size_t, Plans>& Map() { return plans_; }

private:
    std::map<std::size_t, Plans> plans_;
};

// The returned reference is used after the lock is released. That works because std::map never
// moves its elements on insertion and no entry is erased while the program runs.
const Plans& PlansFor(std::size_t n) {
    static PlanCache cache;
    std::map<std::size_t, Plans>& plans = cache.Map();
    const std::lock_guard<std::mutex> guard(PlannerLock());
    auto found = plans.find(n);
    if (found != plans.end()) {
        return found->second;
    }
    const int length = static_cast<int>(n);
    // These arrays serve planning only and are freed on return; executions supply others from the
    // same allocator, which gives them matching alignment.
    std::unique_ptr<double, FftwFree> real(fftw_alloc_real(n));
    std::unique_ptr<fftw_complex, FftwFree> half(fftw_alloc_complex(n / 2 + 1));
    if (!real || !half) {
        throw std::bad_alloc();
    }
    Plans made;
    // FFTW_ESTIMATE leaves the arrays alone and plans at once; power-of-two lengths run near
    // their best with it.
    made.forward = fftw_plan_dft_r2c_1d(length, real.get(), half.get(), FFTW_ESTIMATE);
    // The inverse may overwrite its input, which is harmless because InverseFft passes a private
    // copy of the spectrum.
    made.inverse =
        fftw_plan_dft_c2r_1d(length, half.get(), real.get(), FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    if (made.forward == nullptr || made.inverse == nullptr) {
        throw std::runtime_error("FFT: no plan for this length");
    }
    return plans.emplace(n, made).first->second;
}

} // namespace

std::size_t NextPowerOfTwo(std::size_t n) {
    std::size_t p = 1;
    // Doubles from 1, so 5 goes through 2 and 4 to 8, while 8 stays 8.
    while (p < n) {
        p <<= 1U;
    }
    return p;
}

std::vector<std::complex<double>> ForwardFft(const std::vector<double>& x) {
    return ForwardFft(x, x.size());
}

std::vector<std::complex<double>> ForwardFft(const std::vector<double>& x, std::size_t n) {
    if (n == 0) {
        return {};
    }
    if (n < x.size()) {
        throw std::invalid_argument("FFT: the length is shorter than the signal");
    }
    const Plans& plans = PlansFor(n);
    std::unique_ptr<double, FftwFree> real(fftw_alloc_real(n));
    std::unique_ptr<fftw_complex, FftwFree> half(fftw_alloc_complex(n / 2 + 1));
    if (!real || !half) {
        throw std::bad_alloc();
    }
    std::copy(x.begin(), x.end(), real.get());
    // FFTW's allocator does not clear memory, so the padding must be written explicitly.
    std::fill(real.get() + x.size(), real.get() + n, 0.0);
    fftw_execute_dft_r2c(plans.forward, real.get(), half.get());
    // The remaining bins of a real signal are complex conjugates of these: 8 samples need 5 bins,
    // 7 need 4.
    std::vector<std::complex<double>> out(n / 2 + 1);
    for (std::size_t k = 0; k < out.size(); ++k) {
        out[k] = {half.get()[k][0], half.get()[k][1]};
    }
    return out;
}

std::vector<double> InverseFft(const std::vector<std::complex<double>>& spectrum, std::size_t n) {
    if (n == 0) {
        return {};
    }
    // The length cannot be worked out from the spectrum, as 5 bins fit both 8 and 9 samples, so
    // the caller gives it and it is checked here.
    if (spectrum.size() != n / 2 + 1) {
        throw std::invalid_argument("FFT: the half spectrum does not fit the length");
    }
    const Plans& plans = PlansFor(n);
    std::unique_ptr<double, FftwFree> real(fftw_alloc_real(n));
    std::unique_ptr<fftw_complex, FftwFree> half(fftw_alloc_complex(n / 2 + 1));
    if (!real || !half) {
        throw std::bad_alloc();
    }
    for (std::size_t k = 0; k < spectrum.size(); ++k) {
        half.get()[k][0] = spectrum[k].real();
        half.get()[k][1] = spectrum[k].imag();
    }
    fftw_execute_dft_c2r(plans.inverse, half.get(), real.get());
    std::vector<double> out(real.get(), real.get() + n);
    // A forward and inverse pair multiplies by n: four ones give 4 in bin 0 and come back as fours
    // before scaling.
    const double scale = 1.0 / static_cast<double>(n);
    for (double& v : out) {
        v *= scale;
    }
    return out;
}

} // namespace sonivel
