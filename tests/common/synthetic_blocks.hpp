#pragma once
// Synthetic captured blocks for the measuring tests: 16-bit little-endian stereo frames
// made from sample values, from the generator's tone fill, or from a device model.

#include "core/geometry.hpp"
#include "generator/tone.hpp"
#include "measure/levels.hpp"

#include <cmath>
#include <cstdint>
#include <deque>
#include <numbers>
#include <utility>
#include <vector>

namespace sonivel::testing {

// Frames as bytes, as a capture stream delivers them.
class StereoBlock {
public:
    explicit StereoBlock(std::int32_t frames)
        : bytes_(static_cast<std::size_t>(frames) * 4, 0) {}

    void Set(std::int32_t frame, std::int16_t left, std::int16_t right) {
        Put(frame, 0, left);
        Put(frame, 1, right);
    }
    const std::uint8_t* Data() const { return bytes_.data(); }
    std::int32_t Frames() const { return static_cast<std::int32_t>(bytes_.size() / 4); }

    BlockMeasure Measure(std::int32_t calFactorLeft = kFullScale,
                         std::int32_t calFactorRight = kFullScale) const {
        return MeasureBlock(Data(), Frames(), calFactorLeft, calFactorRight);
    }

private:
    void Put(std::int32_t frame, int channel, std::int16_t value) {
        const auto bits = static_cast<std::uint16_t>(value);
        const std::size_t at =
            static_cast<std::size_t>(frame) * 4 + 2 * static_cast<std::size_t>(channel);
        bytes_[at] = static_cast<std::uint8_t>(bits & 0xFF);
        bytes_[at + 1] = static_cast<std::uint8_t>(bits >> 8);
    }

    std::vector<std::uint8_t> bytes_;
};

// The same value in every frame.
inline StereoBlock ConstantBlock(std::int32_t frames, std::int16_t left, std::int16_t right) {
    StereoBlock block(frames);
    for (std::int32_t k = 0; k < frames; ++k) {
        block.Set(k, left, right);
    }
    return block;
}

// The generator's loop for a tone: frames 0 .. LoopFrames(rate) - 1 of the exact fill.
inline std::vector<std::int16_t> ToneLoop(std::int32_t frequency, double level, std::int32_t rate) {
    std::vector<std::int16_t> loop(ToneLoopValues(rate));
    FillToneLoop(frequency, level, 0.0, false, false, rate, loop.data());
    loop.resize(2 * static_cast<std::size_t>(LoopFrames(rate)));
    return loop;
}

// A device under test between the generator's output and the meter's input: a delay of
// `delayFrames`, a gain per channel, and on the right channel optionally a one-pole
// low-pass y[n] = y[n-1] + a (x[n] - y[n-1]), a = 1 - exp(-2 pi fc / fs). The generator
// side plays the looping fill from its first frame after each Play, as the real playback
// does after a rebuild. Optionally each change is followed by a burst: `burstFrames`
// frames of near full scale at the generator side, a click the settling must hide.
// Playback faults of a loaded machine, at the generator side: the next Play may start
// late (after a gap of silence, or with the earlier tone going on until then), and
// stretches of silence (dropouts) may be scheduled after the next Play, once or
// repeating.
class SyntheticDevice {
public:
    SyntheticDevice(std::int32_t rate, std::int32_t delayFrames, double gainLeft, double gainRight,
                    double cornerRight)
        : rate_(rate)
        , gainLeft_(gainLeft)
        , gainRight_(gainRight)
        , alpha_(cornerRight > 0.0 ? 1.0 - std::exp(-2.0 * std::numbers::pi * cornerRight / rate)
                                   : 1.0)
        , line_(static_cast<std::size_t>(delayFrames), {0.0, 0.0}) {}

    // |H| of the right channel's low-pass at f, from its transfer function
    // a / (1 - (1 - a) z^-1) on the unit circle.
    double RightFilterGain(double frequency) const {
        const double w = 2.0 * std::numbers::pi * frequency / rate_;
        const double b = 1.0 - alpha_;
        return alpha_ / std::sqrt(1.0 - 2.0 * b * std::cos(w) + b * b);
    }

    void Play(std::int32_t frequency, double level) {
        once_ = false;
        if (lateFrames_ > 0) {
            pending_ = ToneLoop(frequency, level, rate_);
            pendingIn_ = lateFrames_;
            if (!lateKeepsTone_) {
                loop_.clear();
            }
            lateFrames_ = 0;
        } else {
            pending_.clear();
            pendingIn_ = 0;
            loop_ = ToneLoop(frequency, level, rate_);
            position_ = 0;
        }
        burstLeft_ = burstFrames_;
        sincePlay_ = 0;
        dropoutAt_ = nextDropoutAt_;
        dropoutFrames_ = nextDropoutFrames_;
        dropoutEvery_ = nextDropoutEvery_;
        nextDropoutFrames_ = 0;
    }
    // Plays `samples` once on both channels (a sweep), then falls silent.
    void PlayOnce(const std::vector<std::int16_t>& samples) {
        Silence();
        for (const std::int16_t v : samples) {
            loop_.push_back(v);
            loop_.push_back(v);
        }
        position_ = 0;
        once_ = true;
        sincePlay_ = 0;
    }
    // The next Play starts `frames` late: silence until then, or the tone playing before.
    void DelayNextPlay(std::int32_t frames, bool keepEarlierTone) {
        lateFrames_ = frames;
        lateKeepsTone_ = keepEarlierTone;
    }
    // After the next Play: `frames` of silence from `at` frames on, and again every
    // `every` frames when `every` is above 0.
    void DropOutAfterNextPlay(std::int64_t at, std::int32_t frames, std::int64_t every = 0) {
        nextDropoutAt_ = at;
        nextDropoutFrames_ = frames;
        nextDropoutEvery_ = every;
    }
    void Silence() {
        once_ = false;
        loop_.clear();
        pending_.clear();
        pendingIn_ = 0;
        dropoutFrames_ = 0;
        burstLeft_ = burstFrames_;
    }
    void SetBurst(std::int32_t frames) { burstFrames_ = frames; }

    StereoBlock NextBlock(std::int32_t frames) {
        StereoBlock block(frames);
        for (std::int32_t k = 0; k < frames; ++k) {
            double left = 0.0;
            double right = 0.0;
            if (pendingIn_ > 0 && --pendingIn_ == 0) {
                loop_ = std::move(pending_);
                pending_.clear();
                position_ = 0;
            }
            if (!loop_.empty()) {
                left = loop_[2 * position_];
                right = loop_[2 * position_ + 1];
                position_ = (position_ + 1) % (loop_.size() / 2);
                if (once_ && position_ == 0) {
                    loop_.clear();
                    once_ = false;
                }
            }
            if (dropoutFrames_ > 0 && sincePlay_ >= dropoutAt_) {
                const std::int64_t into = dropoutEvery_ > 0
                                              ? (sincePlay_ - dropoutAt_) % dropoutEvery_
                                              : sincePlay_ - dropoutAt_;
                if (into < dropoutFrames_) {
                    left = right = 0.0;
                }
            }
            ++sincePlay_;
            if (burstLeft_ > 0) {
                --burstLeft_;
                left = right = (burstLeft_ % 2 == 0) ? 30000.0 : -30000.0;
            }
            line_.emplace_back(left, right);
            const auto [x, y] = line_.front();
            line_.pop_front();
            state_ += alpha_ * (gainRight_ * y - state_);
            block.Set(k, Sample(gainLeft_ * x), Sample(state_));
        }
        return block;
    }

private:
    static std::int16_t Sample(double value) {
        const double r = std::nearbyint(value);
        return static_cast<std::int16_t>(r > 32767.0 ? 32767.0 : (r < -32768.0 ? -32768.0 : r));
    }

    std::int32_t rate_;
    double gainLeft_;
    double gainRight_;
    double alpha_;
    std::deque<std::pair<double, double>> line_;
    std::vector<std::int16_t> loop_;
    std::size_t position_ = 0;
    bool once_ = false; // loop_ plays once
    double state_ = 0.0;
    std::int32_t burstFrames_ = 0;
    std::int32_t burstLeft_ = 0;
    std::vector<std::int16_t> pending_; // a late tone, started when pendingIn_ reaches 0
    std::int32_t pendingIn_ = 0;
    std::int32_t lateFrames_ = 0;
    bool lateKeepsTone_ = false;
    std::int64_t sincePlay_ = 0;
    std::int64_t dropoutAt_ = 0;
    std::int32_t dropoutFrames_ = 0;
    std::int64_t dropoutEvery_ = 0;
    std::int64_t nextDropoutAt_ = 0;
    std::int32_t nextDropoutFrames_ = 0;
    std::int64_t nextDropoutEvery_ = 0;
};

} // namespace sonivel::testing
