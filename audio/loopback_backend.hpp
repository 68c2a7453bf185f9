#pragma once
// The loopback device pair "Loopback": what is played on its output comes back bit-exact on
// its input, clocked in real time at the stream's rate by one clock thread. It needs no
// sound card, so a new user sees the meter move at once. It carries 16-bit and float
// streams; an input hears only an output of its own rate and sample format.

#include "audio/backend.hpp"

#include <memory>

namespace sonivel {

class LoopbackBackend final : public Backend {
public:
    static constexpr const char* kDeviceName = "Loopback";
    static constexpr std::int32_t kMinRate = 1000;
    static constexpr std::int32_t kMaxRate = 768000;

    LoopbackBackend();
    ~LoopbackBackend() override;
    LoopbackBackend(const LoopbackBackend&) = delete;
    LoopbackBackend& operator=(const LoopbackBackend&) = delete;

    std::string Name() const override { return "Loopback"; }
    std::vector<std::string> DeviceNames(Direction direction) override;
    AudioResult QueryFormat(Direction direction, std::int32_t device, std::int32_t rate,
                            SampleFormat sample) override;
    std::unique_ptr<BackendCaptureStream> OpenCapture(std::int32_t device, std::int32_t rate,
                                                      SampleFormat sample, std::size_t blockBytes,
                                                      CaptureSink& sink,
                                                      AudioResult& result) override;
    std::unique_ptr<BackendPlaybackStream> OpenPlayback(std::int32_t device, std::int32_t rate,
                                                        SampleFormat sample, LoopSource& player,
                                                        AudioResult& result) override;

    struct Hub;

private:
    std::shared_ptr<Hub> hub_;
};

} // namespace sonivel
