/*
 * Puts several audio backends behind one device numbering and decides which backends a program
 * gets. A call that names a device goes through Resolve, which turns the overall number into a
 * backend and that backend's own number. The two open calls also build the queue or player the
 * backend works on and tie it to the backend stream in one object. The order of backends_ is
 * shared state that everything leans on: the first entry is the main backend, the one that gives
 * the default device and that Reconnect may replace. ChooseAudioSystem settles the choice, and
 * MakeSystem then fills that list, trying the sound server before ALSA unless ALSA or Loopback was
 * asked for.
 */
#include "audio/audio_system.hpp"

#include "audio/alsa_backend.hpp"
#include "audio/loopback_backend.hpp"
#include "audio/pulse_backend.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <utility>

namespace sonivel {

// The NUL cut comes first, so the length test sees only the part before it. name[cut] is the first
// byte to be dropped: if it continues a character, that character began earlier and must go whole.
// With a two-byte character at bytes 30 and 31, cut starts at 31, finds the continuation byte,
// steps to 30, finds the lead byte and stops, so 30 bytes stay.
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

// Callers rely on two things after a true answer: SampleFormatOf holds a value, so they
// dereference it unchecked, and the rate fits a positive int32, so their cast keeps it. The byte
// rate must match exactly: 48000 frames of 4 bytes need 192000.
bool IsStreamFormat(const WaveFormat& format) {
    return SampleFormatOf(format).has_value() && format.channels == 2 && format.samplesPerSec > 0 &&
           format.samplesPerSec <= 0x7fffffffu && format.cbSize == 0 &&
           format.avgBytesPerSec == format.samplesPerSec * format.blockAlign;
}

// Any failure counts as not offered, also a missing device or one that cannot be asked, so an
// answer of S16 does not promise that the devices will open. One device without float puts both
// streams on 16-bit.
SampleFormat MeasuringSampleFormat(AudioSystem& audio, std::int32_t input, std::int32_t output,
                                   std::int32_t rate) {
    const WaveFormat format = MakeStreamFormat(rate, SampleFormat::Float32);
    const bool offered = audio.QueryFormat(Direction::Capture, input, format) == AudioResult::Ok &&
                         audio.QueryFormat(Direction::Playback, output, format) == AudioResult::Ok;
    return offered ? SampleFormat::Float32 : SampleFormat::S16;
}

AudioSystem::AudioSystem(std::vector<std::unique_ptr<Backend>> backends, BackendMaker remakeMain,
                         std::string note, AudioOrigin origin)
    : backends_(std::move(backends))
    , remakeMain_(std::move(remakeMain))
    , note_(std::move(note))
    , origin_(std::move(origin)) {}

std::string AudioSystem::MainName() const {
    return backends_.empty() ? std::string() : backends_.front()->Name();
}

// Lines up with Devices only because each backend lists as many entries in DeviceNames as in
// Devices; a backend that overrides both must keep them equal.
std::vector<std::string> AudioSystem::DeviceSystems(Direction direction) {
    std::vector<std::string> systems;
    for (const auto& backend : backends_) {
        const std::size_t count = backend->DeviceNames(direction).size();
        systems.insert(systems.end(), count, backend->Name());
    }
    return systems;
}

// An unknown number is answered with false. The early return also covers an empty backend list, so
// front() below always has an element.
bool AudioSystem::IsFallbackDevice(Direction direction, std::int32_t device) {
    const Target target = Resolve(direction, device);
    if (target.backend == nullptr) {
        return false;
    }
    if (target.backend == backends_.front().get() && origin_.fallback) {
        return true;
    }
    return target.backend->Name() == "Loopback" && origin_.asked != AudioChoice::Loopback;
}

std::vector<DeviceInfo> AudioSystem::Devices(Direction direction) {
    std::vector<DeviceInfo> devices;
    std::set<std::string> taken;
    for (const auto& backend : backends_) {
        for (DeviceInfo& device : backend->Devices(direction)) {
            // Cut before the comparison, so names that differ only behind a NUL count as equal and
            // get numbered.
            if (const auto nul = device.name.find('\0'); nul != std::string::npos) {
                device.name.resize(nul);
            }
            if (taken.count(device.name) != 0) {
                // The same description again: the first keeps it, the later ones are told
                // apart by their place among the equals.
                int n = 2;
                // The numbered name is itself tested against everything handed out so far, because
                // a device may really be called that. "USB", "USB", "USB (2)" become "USB", "USB
                // (2)", "USB (2) (2)".
                while (taken.count(device.name + " (" + std::to_string(n) + ")") != 0) {
                    ++n;
                }
                device.name += " (" + std::to_string(n) + ")";
            }
            taken.insert(device.name);
            devices.push_back(std::move(device));
        }
    }
    return devices;
}

std::vector<std::string> AudioSystem::DeviceNames(Direction direction) {
    std::vector<std::string> names;
    for (DeviceInfo& device : Devices(direction)) {
        names.push_back(std::move(device.name));
    }
    return names;
}

// Walks the backends, taking off each one's device count until the number falls inside one. With
// three devices on the main backend and one behind it, device 3 becomes 3 - 3 = 0 on the second.
// The lists are asked anew on each call, so a number is good only while they stay the same. The
// pointer is borrowed and must not be kept across Reconnect, which may destroy the main backend.
AudioSystem::Target AudioSystem::Resolve(Direction direction, std::int32_t device) {
    if (backends_.empty() || device < -1) {
        return {};
    }
    if (device == -1) {
        return {backends_.front().get(), -1};
    }
    std::int64_t local = device;
    for (const auto& backend : backends_) {
        const auto count = static_cast<std::int64_t>(backend->Devices(direction).size());
        if (local < count) {
            return {backend.get(), static_cast<std::int32_t>(local)};
        }
        local -= count;
    }
    return {};
}

AudioResult AudioSystem::QueryFormat(Direction direction, std::int32_t device,
                                     const WaveFormat& format) {
    if (!IsStreamFormat(format)) {
        return AudioResult::BadFormat;
    }
    const Target target = Resolve(direction, device);
    if (target.backend == nullptr) {
        return AudioResult::BadDevice;
    }
    return target.backend->QueryFormat(direction, target.device,
                                       static_cast<std::int32_t>(format.samplesPerSec),
                                       *SampleFormatOf(format));
}

std::optional<DeviceCondition> AudioSystem::Condition(Direction direction, std::int32_t device) {
    const Target target = Resolve(direction, device);
    return target.backend != nullptr ? target.backend->Condition(direction, target.device)
                                     : std::nullopt;
}

bool AudioSystem::SetCondition(Direction direction, std::int32_t device,
                               const DeviceCondition& condition) {
    const Target target = Resolve(direction, device);
    return target.backend != nullptr &&
           target.backend->SetCondition(direction, target.device, condition);
}

std::vector<StreamCondition> AudioSystem::StreamConditions(Direction direction,
                                                           std::int32_t device) {
    const Target target = Resolve(direction, device);
    return target.backend != nullptr ? target.backend->StreamConditions(direction, target.device)
                                     : std::vector<StreamCondition>{};
}

// The device only selects the backend here; the stream number goes to it unchanged and is not
// checked against that device.
bool AudioSystem::SetStreamCondition(Direction direction, std::int32_t device, std::uint32_t stream,
                                     const DeviceCondition& condition) {
    const Target target = Resolve(direction, device);
    return target.backend != nullptr &&
           target.backend->SetStreamCondition(direction, stream, condition);
}

AudioResult AudioSystem::OpenCapture(std::int32_t device, const WaveFormat& format,
                                     BlockPoster post, std::shared_ptr<CaptureStream>& stream,
                                     StreamFailurePoster failed) {
    // Dropped before anything can fail, so each failure leaves null. If the caller held the last
    // reference, the old stream is closed before the new one opens.
    stream.reset();
    if (!IsStreamFormat(format)) {
        return AudioResult::BadFormat;
    }
    const Target target = Resolve(Direction::Capture, device);
    if (target.backend == nullptr) {
        return AudioResult::BadDevice;
    }
    const auto rate = static_cast<std::int32_t>(format.samplesPerSec);
    const SampleFormat sample = *SampleFormatOf(format);
    auto queue = std::make_shared<CaptureQueue>(rate, std::move(post), std::move(failed), sample);
    AudioResult result = AudioResult::Error;
    // The block length is in bytes: frames per block times the frame size, so a float block (8
    // bytes a frame) is twice as long as a 16-bit one (4 bytes). The backend gets the queue by
    // reference, which is why the queue must live as long as the backend stream.
    auto backendStream =
        target.backend->OpenCapture(target.device, rate, sample,
                                    static_cast<std::size_t>(FramesPerBlock(rate)) *
                                        static_cast<std::size_t>(FrameBytes(sample)),
                                    *queue, result);
    if (!backendStream) {
        // A null stream is a failure whatever the code says, so Ok is never returned without a
        // stream.
        return result == AudioResult::Ok ? AudioResult::Error : result;
    }
    stream = std::make_shared<CaptureStream>(std::move(queue), std::move(backendStream));
    return AudioResult::Ok;
}

AudioResult AudioSystem::OpenPlayback(std::int32_t device, const WaveFormat& format,
                                      std::shared_ptr<PlaybackStream>& stream,
                                      StreamFailurePoster failed) {
    stream.reset();
    if (!IsStreamFormat(format)) {
        return AudioResult::BadFormat;
    }
    const Target target = Resolve(Direction::Playback, device);
    if (target.backend == nullptr) {
        return AudioResult::BadDevice;
    }
    auto player = std::make_unique<LoopPlayer>();
    // Set before the backend sees the player, so that a failure reported as early as the opening
    // has somewhere to go.
    player->SetFailureReport(
        std::make_shared<StreamFailureReport>(Direction::Playback, std::move(failed)));
    AudioResult result = AudioResult::Error;
    auto backendStream =
        target.backend->OpenPlayback(target.device, static_cast<std::int32_t>(format.samplesPerSec),
                                     *SampleFormatOf(format), *player, result);
    if (!backendStream) {
        return result == AudioResult::Ok ? AudioResult::Error : result;
    }
    // Moving the pointer does not move the player itself, so the reference the backend took above
    // stays valid.
    stream = std::make_shared<PlaybackStream>(std::move(player), std::move(backendStream));
    return AudioResult::Ok;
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

std::string AudioSystem::SoundSystemLine() const {
    if (backends_.empty()) {
        return "Sound system: none";
    }
    std::string line = "Sound system: " + backends_.front()->SoundSystem() + note_;
    if (!backends_.front()->Alive()) {
        line += " (not answering)";
    }
    return line;
}

bool AudioSystem::MainAlive() const {
    return !backends_.empty() && backends_.front()->Alive();
}

// Replaces only the first backend, and only by one that is already alive; a failed try leaves the
// old one in place for the next call.
bool AudioSystem::Reconnect() {
    if (backends_.empty()) {
        return false;
    }
    if (backends_.front()->Alive()) {
        return true;
    }
    // A main backend without a maker, such as ALSA, is left as it is; a later call answers true if
    // it has become alive again by itself.
    if (!remakeMain_) {
        return false;
    }
    std::unique_ptr<Backend> fresh = remakeMain_();
    if (!fresh || !fresh->Alive()) {
        return false;
    }
    // The old backend goes; streams still open on it keep its connection until they close.
    backends_.front() = std::move(fresh);
    return true;
}

// The match is exact and case-sensitive: "Pulse" gives nothing. Null is tested first because a
// string_view cannot be built from it.
std::optional<AudioChoice> ParseAudioChoice(const char* value) {
    if (value == nullptr || *value == '\0') {
        return AudioChoice::Automatic;
    }
    const std::string_view text(value);
    if (text == "pulse") {
        return AudioChoice::Pulse;
    }
    if (text == "alsa") {
        return AudioChoice::Alsa;
    }
    if (text == "loopback") {
        return AudioChoice::Loopback;
    }
    return std::nullopt;
}

namespace {

// A reconnect waits no longer than this for a server (it runs on the GUI thread).
constexpr auto kReconnectTimeout = std::chrono::milliseconds(200);

} // namespace

namespace {

std::unique_ptr<AudioSystem>
MakeSystem(AudioChoice choice, std::chrono::milliseconds connectTimeout, AudioOrigin origin) {
    origin.asked = choice;
    std::vector<std::unique_ptr<Backend>> backends;
    BackendMaker remake;
    std::string note;
    // No server is tried and no maker is given, so this choice costs no waiting.
    if (choice == AudioChoice::Loopback) {
        backends.push_back(std::make_unique<LoopbackBackend>());
        return std::make_unique<AudioSystem>(std::move(backends), BackendMaker{}, std::string{},
                                             std::move(origin));
    }
    std::unique_ptr<PulseBackend> pulse;
    // Asking for ALSA skips the connection attempt and its wait altogether.
    if (choice != AudioChoice::Alsa) {
        pulse = PulseBackend::Connect(connectTimeout);
    }
    if (pulse) {
        backends.push_back(std::move(pulse));
        // Reconnecting makes only another PulseAudio backend, never ALSA; likewise a system that
        // began on ALSA has no maker and does not move to a server that appears later.
        remake = []() -> std::unique_ptr<Backend> {
            return PulseBackend::Connect(kReconnectTimeout);
        };
    } else {
        backends.push_back(std::make_unique<AlsaBackend>());
        // ALSA counts as a fallback only when it was not asked for by name.
        if (choice != AudioChoice::Alsa) {
            note = " (no sound server answered)";
            origin.fallback = true;
            origin.reason = "no sound server answered";
        }
    }
    // Added last so that the main backend's devices are numbered from 0.
    backends.push_back(std::make_unique<LoopbackBackend>());
    return std::make_unique<AudioSystem>(std::move(backends), std::move(remake), std::move(note),
                                         std::move(origin));
}

} // namespace

std::unique_ptr<AudioSystem> MakeAudioSystem(AudioChoice choice,
                                             std::chrono::milliseconds connectTimeout) {
    return MakeSystem(choice, connectTimeout, {});
}

std::unique_ptr<AudioSystem> ChooseAudioSystem(std::optional<AudioChoice> option,
                                               const char* environment,
                                               std::chrono::milliseconds connectTimeout) {
    AudioOrigin origin;
    AudioChoice choice = AudioChoice::Automatic;
    // A given option wins even when it is Automatic, and the environment is then not parsed, so a
    // bad value there raises no warning.
    if (option) {
        choice = *option;
        origin.askedBy = "--audio";
    } else if (const std::optional<AudioChoice> forced = ParseAudioChoice(environment)) {
        choice = *forced;
        if (choice != AudioChoice::Automatic) {
            origin.askedBy = "SONIVEL_AUDIO";
        }
    } else {
        // The environment cannot be null here, since ParseAudioChoice answers null with Automatic.
        // The choice stays Automatic.
        origin.warning = "SONIVEL_AUDIO=" + std::string(environment) +
                         " is not one of pulse, alsa, loopback; choosing the sound system as usual";
    }
    return MakeSystem(choice, connectTimeout, std::move(origin));
}

// The first call does the work and may wait for a sound server up to kServerConnectTimeout; later
// calls only return the same object. Only the environment is looked at here, not a command line
// option.
AudioSystem& SystemAudio() {
    // Made once and never destroyed: no static destructor stops (or waits on) audio threads.
    static AudioSystem* const system = [] {
        auto made =
            ChooseAudioSystem(std::nullopt, std::getenv("SONIVEL_AUDIO"), kServerConnectTimeout);
        if (!made->Origin().warning.empty()) {
            std::fprintf(stderr, "sonivel: %s\n", made->Origin().warning.c_str());
        }
        return made.release();
    }();
    return *system;
}

} // namespace sonivel
