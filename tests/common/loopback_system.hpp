/*
 * Builds an audio system over a single backend, for tests that need sound to pass without a card.
 * The wrapper refuses other sample formats in the query and in both open calls, and hands
 * everything else to the backend it owns. Opened streams come straight from that inner backend, so
 * no audio passes through the wrapper itself.
 */
#pragma once
// The built-in Loopback pair as a whole audio system, as is or behind a wrapper that, like a
// card without float, offers 16-bit only.

#include "audio/audio_system.hpp"
#include "audio/loopback_backend.hpp"

#include <memory>
#include <vector>

namespace sonivel::testing {

// A backend (the Loopback pair unless another is given) behind a wrapper that, like a card
// without float, offers 16-bit only.
class SixteenBitOnly final : public Backend {
public:
    SixteenBitOnly()
        : SixteenBitOnly(std::make_unique<LoopbackBackend>()) {}
    // The pointer must not be null, because it is dereferenced here to bind the reference that
    // each call goes through.
    explicit SixteenBitOnly(std::unique_ptr<Backend> inner)
        : own_(std::move(inner))
        , inner_(*own_) {}
    std::string Name() const override { return inner_.Name(); }
    std::vector<std::string> DeviceNames(Direction direction) override {
        return inner_.DeviceNames(direction);
    }
    AudioResult QueryFormat(Direction direction, std::int32_t device, std::int32_t rate,
                            SampleFormat sample) override {
        // The format is checked before the device or rate, so a Float32 query gives BadFormat even
        // for a device number the inner backend would reject.
        if (sample != SampleFormat::S16) {
            return AudioResult::BadFormat;
        }
        return inner_.QueryFormat(direction, device, rate, sample);
    }
    std::unique_ptr<BackendCaptureStream> OpenCapture(std::int32_t device, std::int32_t rate,
                                                      SampleFormat sample, std::size_t blockBytes,
                                                      CaptureSink& sink,
                                                      AudioResult& result) override {
        if (sample != SampleFormat::S16) {
            // A refusal is reported twice, as the result and as a null stream, and the inner
            // backend never sees the sink.
            result = AudioResult::BadFormat;
            return nullptr;
        }
        return inner_.OpenCapture(device, rate, sample, blockBytes, sink, result);
    }
    std::unique_ptr<BackendPlaybackStream> OpenPlayback(std::int32_t device, std::int32_t rate,
                                                        SampleFormat sample, LoopSource& source,
                                                        AudioResult& result) override {
        if (sample != SampleFormat::S16) {
            result = AudioResult::BadFormat;
            return nullptr;
        }
        return inner_.OpenPlayback(device, rate, sample, source, result);
    }

private:
    // Must stay declared above inner_: members are initialised in declaration order, and inner_
    // binds to what this pointer owns.
    std::unique_ptr<Backend> own_;
    Backend& inner_;
};

inline std::unique_ptr<AudioSystem> LoopbackSystem(bool sixteenBitOnly) {
    std::vector<std::unique_ptr<Backend>> backends;
    if (sixteenBitOnly) {
        backends.push_back(std::make_unique<SixteenBitOnly>());
    } else {
        backends.push_back(std::make_unique<LoopbackBackend>());
    }
    return std::make_unique<AudioSystem>(std::move(backends));
}

} // namespace sonivel::testing
