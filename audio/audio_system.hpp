#pragma once
// The program's audio devices: one main backend (PulseAudio when a server answers,
// otherwise ALSA) followed by the loopback pair. Devices are numbered across the backends in
// that order, so "Loopback" is the last entry of both lists; device −1 is the main backend's
// default device.
//
// Threads: every method is called on the GUI thread.

#include "audio/backend.hpp"
#include "audio/capture_stream.hpp"
#include "audio/playback_stream.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sonivel {

// A device's product name as the lists show it: up to the first NUL, at most 31 bytes, cut
// on a UTF-8 character boundary.
std::string CutDeviceName(std::string_view name);

class AudioSystem {
public:
    explicit AudioSystem(std::vector<std::unique_ptr<Backend>> backends);

    // Names of the devices 0 … n−1 (cut with CutDeviceName), in device order.
    std::vector<std::string> DeviceNames(Direction direction);

    // Can the device handle the format? kResultOk, kResultBadFormat (32) when it cannot, or
    // another failure (no such device, the device cannot be asked). Nothing stays open.
    int QueryFormat(Direction direction, std::int32_t device, const WaveFormat& format);

    // Opens a capture stream on the device; its filled blocks go to `post`. 0 and the stream,
    // or a failure code and null. The stream delivers nothing before Start.
    int OpenCapture(std::int32_t device, const WaveFormat& format, BlockPoster post,
                    std::shared_ptr<CaptureStream>& stream);

    // Opens a silent playback stream on the device. 0 and the stream, or a failure code.
    int OpenPlayback(std::int32_t device, const WaveFormat& format,
                     std::shared_ptr<PlaybackStream>& stream);

    // The backends' names, joined with " + " (for reports).
    std::string Description() const;

private:
    struct Target {
        Backend* backend = nullptr;
        std::int32_t device = -1;
    };
    Target Resolve(Direction direction, std::int32_t device);

    std::vector<std::unique_ptr<Backend>> backends_;
};

// The program's audio system, made on first use and kept for the whole process (it is never
// destroyed, so nothing waits on audio threads when the process ends): PulseAudio if a
// server answers within a short time (no autospawn), otherwise ALSA; then the loopback pair.
AudioSystem& SystemAudio();

// Checks a stream format: 16-bit stereo PCM, block align 4, a positive rate.
bool IsStreamFormat(const WaveFormat& format);

} // namespace sonivel
