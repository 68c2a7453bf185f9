#include "cli/audio_adapter.hpp"

#include "audio/alsa_backend.hpp"
#include "audio/device_choice.hpp"
#include "audio/loopback_backend.hpp"
#include "audio/open_streams.hpp"
#include "audio/pulse_backend.hpp"
#include "generator/generate_wave.hpp"

#include <chrono>
#include <utility>

namespace sonivel::cli {

namespace {

constexpr auto kConnectTimeout = std::chrono::milliseconds(1500);
constexpr int kCaptureBlocks = 3;

std::string Quote(const std::string& name) {
    return "\"" + name + "\"";
}

std::string DeviceLabel(Direction direction, const std::string& name) {
    return (direction == Direction::Capture ? "input device " : "output device ") + Quote(name);
}

// The sound system's stable id of a device. The audio layer does not expose ids yet: the
// device's full name (before it is cut to the lists' length) stands in for it.
std::string StableDeviceId(Backend& /*backend*/, Direction /*direction*/,
                           std::int32_t /*localIndex*/, const std::string& fullName) {
    return fullName;
}

// The device marked as the default: the one used when none is chosen, which is the first of
// the list (PulseAudio lists the server's default first).
bool IsDefaultDevice(std::int32_t index) {
    return index == 0;
}

// Turns the audio layer's fatal boxes into a DeviceError naming the device.
class ThrowingFatal final : public FatalReporter {
public:
    explicit ThrowingFatal(std::string label)
        : label_(std::move(label)) {}
    [[noreturn]] void FatalAudioError(const std::string& text, const std::string&) override {
        throw DeviceError(label_ + ": " + text);
    }

private:
    std::string label_;
};

} // namespace

std::string ResultText(int result, std::int32_t rate) {
    switch (result) {
    case kResultBadDevice:
        return "no such device";
    case kResultNotEnabled:
        return "no sound server or driver answers";
    case kResultAllocated:
        return "the device is busy or cannot be opened";
    case kResultBadFormat:
        return "the device cannot take 16-bit stereo at " + std::to_string(rate) + " Hz";
    default:
        return "the stream cannot be opened (error " + std::to_string(result) + ")";
    }
}

CliAudio::CliAudio(AudioChoice choice) {
    std::vector<std::unique_ptr<Backend>> backends;
    auto addPulse = [&] {
        auto pulse = PulseBackend::Connect(kConnectTimeout);
        if (!pulse) {
            return false;
        }
        backends.push_back(std::move(pulse));
        return true;
    };
    switch (choice) {
    case AudioChoice::Pulse:
        if (!addPulse()) {
            throw DeviceError("PulseAudio: no sound server answers");
        }
        break;
    case AudioChoice::Alsa:
        backends.push_back(std::make_unique<AlsaBackend>());
        break;
    case AudioChoice::Loopback:
        break;
    case AudioChoice::Automatic:
        if (!addPulse()) {
            backends.push_back(std::make_unique<AlsaBackend>());
        }
        break;
    }
    backends.push_back(std::make_unique<LoopbackBackend>());
    for (const auto& backend : backends) {
        backends_.push_back(backend.get());
    }
    system_ = new AudioSystem(std::move(backends));
}

// The audio system is left to the end of the process, like the window's.
CliAudio::~CliAudio() = default;

std::vector<DeviceEntry> CliAudio::List(Direction direction) {
    std::vector<DeviceEntry> entries;
    std::int32_t index = 0;
    for (Backend* backend : backends_) {
        std::int32_t local = 0;
        for (const std::string& fullName : backend->DeviceNames(direction)) {
            DeviceEntry entry;
            entry.index = index;
            entry.name = CutDeviceName(fullName);
            entry.id = StableDeviceId(*backend, direction, local, fullName);
            entry.isDefault = IsDefaultDevice(index);
            entry.system = backend->Name();
            entries.push_back(std::move(entry));
            ++index;
            ++local;
        }
    }
    return entries;
}

DeviceLists CliAudio::Devices() {
    DeviceLists lists;
    lists.system = system_->Description();
    lists.inputs = List(Direction::Capture);
    lists.outputs = List(Direction::Playback);
    return lists;
}

DeviceEntry CliAudio::Find(Direction direction, const std::string& nameOrId) {
    const std::vector<DeviceEntry> entries = List(direction);
    // An id names one device; a listed name may repeat, and then (as in the window) the last
    // device of that name is the one.
    for (const DeviceEntry& entry : entries) {
        if (entry.id == nameOrId) {
            return entry;
        }
    }
    const DeviceEntry* last = nullptr;
    for (const DeviceEntry& entry : entries) {
        if (entry.name == nameOrId) {
            last = &entry;
        }
    }
    if (last != nullptr) {
        return *last;
    }
    throw DeviceError(DeviceLabel(direction, nameOrId) + ": not found");
}

DeviceEntry CliAudio::FromSavedName(Direction direction, const std::string& name) {
    const std::vector<DeviceEntry> entries = List(direction);
    std::vector<std::string> names;
    for (const DeviceEntry& entry : entries) {
        names.push_back(entry.name);
    }
    const std::int32_t found = FindDeviceByName(names, name);
    if (found < 0 || static_cast<std::size_t>(found) >= entries.size()) {
        DeviceEntry none;
        none.index = -1;
        none.name = name;
        return none;
    }
    return entries[static_cast<std::size_t>(found)];
}

CaptureSession::CaptureSession(AudioSystem& audio, const DeviceEntry& device, std::int32_t rate,
                               Mailbox& mailbox)
    : deviceName_(DeviceLabel(Direction::Capture, device.name))
    , mailbox_(mailbox) {
    const WaveFormat format = MakeStreamFormat(rate);
    if (const int query = audio.QueryFormat(Direction::Capture, device.index, format);
        query != kResultOk) {
        throw DeviceError(deviceName_ + ": " + ResultText(query, rate));
    }
    std::shared_ptr<CaptureStream> stream;
    if (const int opened = audio.OpenCapture(device.index, format, mailbox.Poster(), stream);
        opened != kResultOk || !stream) {
        throw DeviceError(deviceName_ + ": " + ResultText(opened, rate));
    }
    stream_ = stream;
    for (int i = 0; i < kCaptureBlocks; ++i) {
        std::unique_ptr<CaptureBlock> block = NewCaptureBlock(rate);
        if (stream_->PrepareHeader(*block) != kResultOk || stream_->AddBuffer(block) != kResultOk) {
            Close();
            throw DeviceError(deviceName_ + ": cannot queue a capture block");
        }
    }
    if (const int started = stream_->Start(); started != kResultOk) {
        Close();
        throw DeviceError(deviceName_ + ": cannot start capture (" + ResultText(started, rate) +
                          ")");
    }
}

CaptureSession::~CaptureSession() {
    Close();
}

void CaptureSession::Handle(std::unique_ptr<CaptureBlock> block, const MeterStep& step) {
    ThrowingFatal fatal(deviceName_);
    MMWimData(std::move(block), step, fatal);
}

void CaptureSession::Close() {
    if (!stream_) {
        return;
    }
    // The reset hands every queued block back through the mailbox; they are dropped there.
    stream_->Reset();
    stream_.reset();
    mailbox_.Clear();
}

namespace {

// What the tone fill asks of the window, answered from the command line.
class ToneHost final : public GeneratorHost {
public:
    ToneHost(const ToneSession::Tone& tone, FatalReporter& fatal)
        : tone_(tone)
        , fatal_(fatal) {}
    void RedrawLamps() override {}
    std::string GeneratorCalibrationText() const override { return tone_.calibrationText; }
    bool MuteLDown() const override { return tone_.muteLeft; }
    bool MuteRDown() const override { return tone_.muteRight; }
    FatalReporter& Fatal() override { return fatal_; }

private:
    const ToneSession::Tone& tone_;
    FatalReporter& fatal_;
};

} // namespace

ToneSession::ToneSession(AudioSystem& audio, const DeviceEntry& device, std::int32_t rate,
                         const Tone& tone) {
    const std::string label = DeviceLabel(Direction::Playback, device.name);
    const WaveFormat format = MakeStreamFormat(rate);
    if (const int query = audio.QueryFormat(Direction::Playback, device.index, format);
        query != kResultOk) {
        throw DeviceError(label + ": " + ResultText(query, rate));
    }
    std::shared_ptr<PlaybackStream> out;
    if (const int opened = audio.OpenPlayback(device.index, format, out);
        opened != kResultOk || !out) {
        throw DeviceError(label + ": " + ResultText(opened, rate));
    }
    auto buffer = std::make_shared<LoopBufferArea>(); // silence
    WaveHeader header;
    header.lpData = buffer->data();
    header.dwBufferLength = static_cast<std::uint32_t>(LoopBytes(rate));
    header.dwFlags = kLoopHeaderFlags;
    header.dwLoops = kLoopPlays;
    if (out->PrepareHeader(header, buffer) != kResultOk) {
        throw DeviceError(label + ": cannot prepare the tone's loop");
    }
    state_.SampleRate = rate;
    state_.StreamRate = rate;
    state_.WaveOutHandle = out;
    state_.LoopBuffer = std::move(buffer);
    state_.LoopHeader = header;
    state_.Frequency = tone.frequency;
    state_.GenLevel = tone.level;
    state_.OPcal = tone.calibrationText;
    state_.GeneratorOn = true;
    ThrowingFatal fatal(label);
    ToneHost host(tone, fatal);
    try {
        GenerateWave(state_, host);
    } catch (...) {
        Close();
        throw;
    }
}

ToneSession::~ToneSession() {
    Close();
}

void ToneSession::Close() {
    if (state_.WaveOutHandle) {
        state_.WaveOutHandle->Reset();
        state_.WaveOutHandle.reset();
    }
}

} // namespace sonivel::cli
