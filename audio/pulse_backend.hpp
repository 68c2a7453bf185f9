#pragma once
// The PulseAudio backend (also serves PipeWire desktops through pipewire-pulse). One
// threaded mainloop per backend; every libpulse call is made under its lock, and the
// stream callbacks run on its thread.

#include "audio/backend.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace sonivel {

// "PulseAudio VERSION", followed by " on PipeWire X" when the server's name says it is
// PipeWire's ("PulseAudio (on PipeWire X)").
std::string PulseSoundSystem(std::string_view serverName, std::string_view serverVersion);

class PulseBackend final : public Backend {
public:
    // GUI thread. Connects to the server named by the environment (PULSE_SERVER) or the
    // user's default one, without starting a server; null when none answers in `timeout`.
    // Playback streams keep `playbackBuffer` of audio queued at the server (a reset flushes
    // it, so it does not delay a stop); a deep buffer rides out a busy machine.
    // `server` (a PulseAudio server string) names another server than the environment's.
    static std::unique_ptr<PulseBackend>
    Connect(std::chrono::milliseconds timeout,
            std::chrono::milliseconds playbackBuffer = std::chrono::milliseconds(500),
            const std::string& server = {});

    ~PulseBackend() override;
    PulseBackend(const PulseBackend&) = delete;
    PulseBackend& operator=(const PulseBackend&) = delete;

    std::string Name() const override { return "PulseAudio"; }
    // Sources (monitors included) or sinks by description: the server's default first, then
    // the others in the server's order.
    std::vector<std::string> DeviceNames(Direction direction) override;
    // The same, with each device's server name (source or sink name) as its identity.
    std::vector<DeviceInfo> Devices(Direction direction) override;
    // "PulseAudio 16.1", or "PulseAudio 15.0.0 on PipeWire 0.3.65" for PipeWire's server.
    std::string SoundSystem() const override;
    // False once the server died or stopped answering (a wait ran out).
    bool Alive() const override;
    // The sink's or source's own sample rate, channel volumes and mute.
    std::optional<DeviceCondition> Condition(Direction direction, std::int32_t device) override;
    bool SetCondition(Direction direction, std::int32_t device,
                      const DeviceCondition& condition) override;
    // This connection's own sink inputs (playback) or source outputs (capture) on the device:
    // their volume and mute.
    std::vector<StreamCondition> StreamConditions(Direction direction,
                                                  std::int32_t device) override;
    bool SetStreamCondition(Direction direction, std::uint32_t stream,
                            const DeviceCondition& condition) override;
    AudioResult QueryFormat(Direction direction, std::int32_t device, std::int32_t rate,
                            SampleFormat sample) override;
    std::unique_ptr<BackendCaptureStream> OpenCapture(std::int32_t device, std::int32_t rate,
                                                      SampleFormat sample, std::size_t blockBytes,
                                                      CaptureSink& sink,
                                                      AudioResult& result) override;
    std::unique_ptr<BackendPlaybackStream> OpenPlayback(std::int32_t device, std::int32_t rate,
                                                        SampleFormat sample, LoopSource& player,
                                                        AudioResult& result) override;

    struct Connection;

private:
    PulseBackend(std::shared_ptr<Connection> connection, std::chrono::milliseconds playbackBuffer);
    std::shared_ptr<Connection> connection_;
    std::chrono::milliseconds playbackBuffer_;
};

} // namespace sonivel
