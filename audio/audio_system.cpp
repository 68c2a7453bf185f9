#include "audio/audio_system.hpp"

#include "audio/alsa_backend.hpp"
#include "audio/loopback_backend.hpp"
#include "audio/pulse_backend.hpp"

#include <chrono>
#include <utility>

namespace sonivel {

std::string CutDeviceName(std::string_view name) {
    constexpr std::size_t kMaxBytes = 31;
    if (const auto nul = name.find('\0'); nul != std::string_view::npos) {
        name = name.substr(0, nul);
    }
    if (name.size() <= kMaxBytes) {
        return std::string(name);
    }
    std::size_t cut = kMaxBytes;
    // Back up over continuation bytes (10xxxxxx) so that no character is split.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0u) == 0x80u) {
        --cut;
    }
    return std::string(name.substr(0, cut));
}

bool IsStreamFormat(const WaveFormat& format) {
    return format.formatTag == 1 && format.channels == 2 && format.bitsPerSample == 16 &&
           format.blockAlign == 4 && format.samplesPerSec > 0 &&
           format.samplesPerSec <= 0x7fffffffu && format.cbSize == 0 &&
           format.avgBytesPerSec == format.samplesPerSec * 4u;
}

AudioSystem::AudioSystem(std::vector<std::unique_ptr<Backend>> backends)
    : backends_(std::move(backends)) {}

std::vector<std::string> AudioSystem::DeviceNames(Direction direction) {
    std::vector<std::string> names;
    for (const auto& backend : backends_) {
        for (const std::string& name : backend->DeviceNames(direction)) {
            names.push_back(CutDeviceName(name));
        }
    }
    return names;
}

AudioSystem::Target AudioSystem::Resolve(Direction direction, std::int32_t device) {
    if (backends_.empty() || device < -1) {
        return {};
    }
    if (device == -1) {
        return {backends_.front().get(), -1};
    }
    std::int64_t local = device;
    for (const auto& backend : backends_) {
        const auto count = static_cast<std::int64_t>(backend->DeviceNames(direction).size());
        if (local < count) {
            return {backend.get(), static_cast<std::int32_t>(local)};
        }
        local -= count;
    }
    return {};
}

int AudioSystem::QueryFormat(Direction direction, std::int32_t device, const WaveFormat& format) {
    if (!IsStreamFormat(format)) {
        return kResultBadFormat;
    }
    const Target target = Resolve(direction, device);
    if (target.backend == nullptr) {
        return kResultBadDevice;
    }
    return target.backend->QueryFormat(direction, target.device,
                                       static_cast<std::int32_t>(format.samplesPerSec));
}

int AudioSystem::OpenCapture(std::int32_t device, const WaveFormat& format, BlockPoster post,
                             std::shared_ptr<CaptureStream>& stream) {
    stream.reset();
    if (!IsStreamFormat(format)) {
        return kResultBadFormat;
    }
    const Target target = Resolve(Direction::Capture, device);
    if (target.backend == nullptr) {
        return kResultBadDevice;
    }
    const auto rate = static_cast<std::int32_t>(format.samplesPerSec);
    auto queue = std::make_shared<CaptureQueue>(rate, std::move(post));
    int result = kResultError;
    auto backendStream = target.backend->OpenCapture(
        target.device, rate, static_cast<std::size_t>(CaptureBlockBytes(rate)), *queue, result);
    if (!backendStream) {
        return result == kResultOk ? kResultError : result;
    }
    stream = std::make_shared<CaptureStream>(std::move(queue), std::move(backendStream));
    return kResultOk;
}

int AudioSystem::OpenPlayback(std::int32_t device, const WaveFormat& format,
                              std::shared_ptr<PlaybackStream>& stream) {
    stream.reset();
    if (!IsStreamFormat(format)) {
        return kResultBadFormat;
    }
    const Target target = Resolve(Direction::Playback, device);
    if (target.backend == nullptr) {
        return kResultBadDevice;
    }
    auto player = std::make_unique<LoopPlayer>();
    int result = kResultError;
    auto backendStream = target.backend->OpenPlayback(
        target.device, static_cast<std::int32_t>(format.samplesPerSec), *player, result);
    if (!backendStream) {
        return result == kResultOk ? kResultError : result;
    }
    stream = std::make_shared<PlaybackStream>(std::move(player), std::move(backendStream));
    return kResultOk;
}

std::string AudioSystem::Description() const {
    std::string text;
    for (const auto& backend : backends_) {
        if (!text.empty()) {
            text += " + ";
        }
        text += backend->Name();
    }
    return text;
}

AudioSystem& SystemAudio() {
    // Made once and never destroyed: no static destructor stops (or waits on) audio threads.
    static AudioSystem* const system = [] {
        std::vector<std::unique_ptr<Backend>> backends;
        if (auto pulse = PulseBackend::Connect(std::chrono::milliseconds(1500))) {
            backends.push_back(std::move(pulse));
        } else {
            backends.push_back(std::make_unique<AlsaBackend>());
        }
        backends.push_back(std::make_unique<LoopbackBackend>());
        return new AudioSystem(std::move(backends));
    }();
    return *system;
}

} // namespace sonivel
