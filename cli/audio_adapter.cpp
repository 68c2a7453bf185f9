#include "cli/audio_adapter.hpp"

#include "audio/device_choice.hpp"
#include "audio/open_streams.hpp"
#include "core/box_texts.hpp"
#include "generator/generate_wave.hpp"
#include "generator/tone.hpp"
#include "platform/conversions.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

namespace sonivel::cli {

namespace {

constexpr int kCaptureBlocks = 3;

std::string Quote(const std::string& name) {
    return "\"" + name + "\"";
}

std::string DeviceLabel(Direction direction, const std::string& name) {
    return (direction == Direction::Capture ? "input device " : "output device ") + Quote(name);
}

// The device marked as the default: the one used when none is chosen, which is the first of
// the list (PulseAudio lists the server's default first).
bool IsDefaultDevice(std::int32_t index) {
    return index == 0;
}

// The audio layer's fatal box text as a DeviceError naming the device.
[[noreturn]] void ThrowDeviceError(const std::string& label, const std::string& text) {
    throw DeviceError(label + ": " + text);
}

} // namespace

std::string ResultText(AudioResult result, std::int32_t rate) {
    switch (result) {
    case AudioResult::BadDevice:
        return "no such device";
    case AudioResult::NotEnabled:
        return "no sound server or driver answers";
    case AudioResult::Allocated:
        return "the device is busy or cannot be opened";
    case AudioResult::BadFormat:
        return "the device cannot take 16-bit stereo at " + std::to_string(rate) + " Hz";
    default:
        return "the stream cannot be opened (error " + std::to_string(static_cast<int>(result)) +
               ")";
    }
}

CliAudio::CliAudio(AudioChoice option, std::FILE* err) {
    system_ = ChooseAudioSystem(
        option == AudioChoice::Automatic ? std::nullopt : std::optional<AudioChoice>(option),
        std::getenv("SONIVEL_AUDIO"), kServerConnectTimeout);
    const AudioOrigin& origin = system_->Origin();
    if (!origin.warning.empty()) {
        std::fprintf(err, "sonivel-cli: %s\n", origin.warning.c_str());
    }
    if (origin.fallback && origin.asked == AudioChoice::Pulse) {
        throw DeviceError("PulseAudio: no sound server answers");
    }
}

void CliAudio::RequireAsked() const {
    const AudioOrigin& origin = system_->Origin();
    if (origin.fallback) {
        throw DeviceError(origin.reason +
                          "; give --audio alsa to use ALSA directly, or --audio loopback for the "
                          "built-in Loopback");
    }
}

// The audio system is left to the end of the process, like the window's.
CliAudio::~CliAudio() = default;

std::vector<DeviceEntry> CliAudio::List(Direction direction) {
    // The names and ids as the window lists them; the backend of each from the backends'
    // own counts, in the same order.
    const std::vector<DeviceInfo> devices = system_->Devices(direction);
    const std::vector<std::string> systems = system_->DeviceSystems(direction);
    std::vector<DeviceEntry> entries;
    for (std::size_t next = 0; next < devices.size() && next < systems.size(); ++next) {
        DeviceEntry entry;
        entry.index = static_cast<std::int32_t>(next);
        entry.name = devices[next].name;
        // A backend without ids (the loopback pair) is known by its name.
        entry.id = devices[next].id.empty() ? devices[next].name : devices[next].id;
        entry.isDefault = IsDefaultDevice(entry.index);
        entry.system = systems[next];
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<DeviceInfo> CliAudio::Infos(const std::vector<DeviceEntry>& entries) {
    std::vector<DeviceInfo> infos;
    for (const DeviceEntry& entry : entries) {
        infos.push_back({entry.name, entry.id});
    }
    return infos;
}

DeviceLists CliAudio::Devices() {
    DeviceLists lists;
    lists.system = system_->Description();
    lists.statusLine = system_->SoundSystemLine();
    lists.fallback = system_->Origin().fallback;
    lists.inputs = List(Direction::Capture);
    lists.outputs = List(Direction::Playback);
    return lists;
}

DeviceEntry CliAudio::Find(Direction direction, const std::string& nameOrId) {
    const std::vector<DeviceEntry> entries = List(direction);
    // An id names one device; a listed name may repeat, and then (as in the window) the last
    // device of that name is the one. An empty text names nothing here.
    const std::int32_t found =
        nameOrId.empty() ? -1 : FindDevice(Infos(entries), nameOrId, nameOrId);
    if (found < 0 || static_cast<std::size_t>(found) >= entries.size()) {
        throw DeviceError(DeviceLabel(direction, nameOrId) + ": not found");
    }
    return entries[static_cast<std::size_t>(found)];
}

DeviceEntry CliAudio::FromSaved(Direction direction, const std::string& id,
                                const std::string& name) {
    const std::vector<DeviceEntry> entries = List(direction);
    const std::int32_t found = FindDevice(Infos(entries), id, name);
    if (found < 0 || static_cast<std::size_t>(found) >= entries.size()) {
        DeviceEntry none;
        none.index = -1;
        none.name = name;
        return none;
    }
    return entries[static_cast<std::size_t>(found)];
}

void CliAudio::RefuseUnasked(const DeviceEntry& entry, const std::string& label) const {
    if (entry.system == "Loopback" && system_->Origin().asked != AudioChoice::Loopback) {
        throw DeviceError(label + ": the built-in Loopback is used only with --audio loopback");
    }
}

DeviceEntry CliAudio::Choose(Direction direction, const std::optional<std::string>& given,
                             const std::string& savedId, const std::string& savedName,
                             const std::string& settingsPath) {
    if (given) {
        DeviceEntry entry = Find(direction, *given);
        RefuseUnasked(entry, DeviceLabel(direction, *given));
        return entry;
    }
    const char* kind = direction == Direction::Capture ? "input" : "output";
    if (system_->Origin().asked == AudioChoice::Loopback) {
        // The saved devices belong to another sound system: Loopback is the one asked for.
        DeviceEntry entry = FromSaved(direction, "", "");
        if (entry.index < 0) {
            throw DeviceError(std::string(kind) + ": the sound system lists no device");
        }
        return entry;
    }
    if (!savedName.empty() || !savedId.empty()) {
        DeviceEntry entry = FromSaved(direction, savedId, savedName);
        const std::string label =
            DeviceLabel(direction, savedName.empty() ? savedId : savedName) + " of " + settingsPath;
        if (entry.index < 0) {
            throw DeviceError(label + ": not found");
        }
        RefuseUnasked(entry, label);
        return entry;
    }
    // Nothing chosen: the main sound system's default (its first device).
    DeviceEntry entry = FromSaved(direction, "", "");
    if (entry.index < 0 || entry.system != system_->MainName()) {
        throw DeviceError(std::string(kind) + ": " + system_->MainName() + " lists no " + kind +
                          " device");
    }
    return entry;
}

CaptureSession::CaptureSession(AudioSystem& audio, const DeviceEntry& device, std::int32_t rate,
                               Mailbox& mailbox, SampleFormat sample)
    : deviceName_(DeviceLabel(Direction::Capture, device.name))
    , mailbox_(mailbox)
    , sample_(sample) {
    const WaveFormat format = MakeStreamFormat(rate, sample);
    if (const AudioResult query = audio.QueryFormat(Direction::Capture, device.index, format);
        query != AudioResult::Ok) {
        throw DeviceError(deviceName_ + ": " + ResultText(query, rate));
    }
    std::shared_ptr<CaptureStream> stream;
    if (const AudioResult opened = audio.OpenCapture(device.index, format, mailbox.Poster(), stream,
                                                     mailbox.FailurePoster(deviceName_));
        opened != AudioResult::Ok || !stream) {
        throw DeviceError(deviceName_ + ": " + ResultText(opened, rate));
    }
    stream_ = stream;
    for (int i = 0; i < kCaptureBlocks; ++i) {
        std::unique_ptr<CaptureBlock> block = NewCaptureBlock(rate, sample);
        if (stream_->PrepareBlock(*block) != AudioResult::Ok ||
            stream_->QueueBlock(block) != AudioResult::Ok) {
            Close();
            throw DeviceError(deviceName_ + ": cannot queue a capture block");
        }
    }
    if (const AudioResult started = stream_->Start(); started != AudioResult::Ok) {
        Close();
        throw DeviceError(deviceName_ + ": cannot start capture (" + ResultText(started, rate) +
                          ")");
    }
}

CaptureSession::~CaptureSession() {
    Close();
}

void CaptureSession::Handle(std::unique_ptr<CaptureBlock> block, const MeterStep& step) {
    const AudioOutcome cycled = CycleCaptureBlock(std::move(block), step);
    if (cycled.Failed()) {
        // A stream whose device went away takes no new block; its failure, with the reason
        // the backend gave, is in the mailbox (or arrives there at once) and ends the run.
        if (stream_ && stream_->Failed()) {
            return;
        }
        ThrowDeviceError(deviceName_, cycled.text);
    }
}

void CaptureSession::HandleMeasure(std::unique_ptr<CaptureBlock> block, const MeasureStep& step) {
    const AudioOutcome cycled = CycleMeasureBlock(std::move(block), step);
    if (cycled.Failed()) {
        if (stream_ && stream_->Failed()) {
            return;
        }
        ThrowDeviceError(deviceName_, cycled.text);
    }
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

ToneSession::ToneSession(AudioSystem& audio, const DeviceEntry& device, std::int32_t rate,
                         Mailbox& mailbox, SampleFormat sample)
    : label_(DeviceLabel(Direction::Playback, device.name))
    , sample_(sample) {
    const WaveFormat format = MakeStreamFormat(rate, sample);
    if (const AudioResult query = audio.QueryFormat(Direction::Playback, device.index, format);
        query != AudioResult::Ok) {
        throw DeviceError(label_ + ": " + ResultText(query, rate));
    }
    std::shared_ptr<PlaybackStream> out;
    if (const AudioResult opened =
            audio.OpenPlayback(device.index, format, out, mailbox.FailurePoster(label_));
        opened != AudioResult::Ok || !out) {
        throw DeviceError(label_ + ": " + ResultText(opened, rate));
    }
    auto buffer = std::make_shared<LoopBufferArea>(); // silence
    ToneLoop loop;
    loop.frames = buffer->data();
    loop.byteLength = static_cast<std::uint32_t>(LoopFrames(rate)) *
                      static_cast<std::uint32_t>(FrameBytes(sample));
    loop.repeats = true;
    loop.plays = kLoopPlays;
    if (out->PrepareLoop(loop, buffer) != AudioResult::Ok) {
        throw DeviceError(label_ + ": cannot prepare the tone's loop");
    }
    state_.SampleRate = rate;
    state_.StreamRate = rate;
    state_.OpenOutput = out;
    out_ = out;
    state_.LoopBuffer = std::move(buffer);
    state_.Loop = loop;
}

ToneSession::ToneSession(AudioSystem& audio, const DeviceEntry& device, std::int32_t rate,
                         Mailbox& mailbox, const Tone& tone)
    : ToneSession(audio, device, rate, mailbox) {
    Play(tone);
}

void ToneSession::Play(const Tone& tone) {
    if (!state_.OpenOutput) {
        return;
    }
    if (onceBound_) {
        state_.OpenOutput->Reset();
        if (out_->PrepareLoop(state_.Loop, state_.LoopBuffer) != AudioResult::Ok) {
            ThrowDeviceError(label_, "cannot prepare the tone's loop");
        }
        onceBound_ = false;
    }
    state_.Frequency = tone.frequency;
    state_.GenLevel = tone.level;
    state_.OPcal = tone.calibrationText;
    state_.GeneratorOn = true;
    AudioResult written = AudioResult::Ok;
    try {
        written = sample_ == SampleFormat::Float32 ? PlayFloat(tone) : GenerateWave(state_, tone);
    } catch (...) {
        Silence();
        throw;
    }
    if (written != AudioResult::Ok) {
        Silence();
        ThrowDeviceError(label_, box_texts::kToneWriteFailed);
    }
}

AudioResult ToneSession::PlayFloat(const Tone& tone) {
    state_.OpenOutput->Reset();
    const double calibration = NarrowToDouble(StrToFloat(tone.calibrationText));
    std::vector<float> frames(2 * static_cast<std::size_t>(LoopFrames(state_.StreamRate)));
    FillToneLoopFloat(tone.frequency, tone.level, calibration, tone.muteLeft, tone.muteRight,
                      state_.StreamRate, frames.data());
    std::memcpy(state_.LoopBuffer->data(), frames.data(), frames.size() * sizeof(float));
    return state_.OpenOutput->Write(state_.Loop);
}

void ToneSession::PlayOnce(const std::vector<std::int16_t>& frames) {
    std::vector<std::int16_t> interleaved(2 * frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        interleaved[2 * i] = frames[i];
        interleaved[2 * i + 1] = frames[i];
    }
    PlayOnceStereo(interleaved);
}

void ToneSession::PlayOnceStereo(const std::vector<std::int16_t>& interleaved) {
    if (!state_.OpenOutput) {
        return;
    }
    if (sample_ != SampleFormat::S16) {
        ThrowDeviceError(label_, "a signal played once needs a 16-bit stream");
    }
    if (interleaved.size() < 2 || interleaved.size() > kLoopBufferValues) {
        ThrowDeviceError(label_, "the signal does not fit the output's buffer");
    }
    state_.OpenOutput->Reset();
    auto buffer = std::make_shared<LoopBufferArea>();
    const std::size_t values = interleaved.size() / 2 * 2;
    std::copy(interleaved.begin(), interleaved.begin() + static_cast<std::ptrdiff_t>(values),
              buffer->begin());
    ToneLoop once;
    once.frames = buffer->data();
    once.byteLength = static_cast<std::uint32_t>(values * 2);
    once.repeats = false;
    once.plays = 1;
    onceBound_ = true;
    if (out_->PrepareLoop(once, std::move(buffer)) != AudioResult::Ok ||
        out_->Write(once) != AudioResult::Ok) {
        ThrowDeviceError(label_, box_texts::kToneWriteFailed);
    }
}

void ToneSession::PlayOnceStereo(const std::vector<float>& interleaved) {
    if (!state_.OpenOutput) {
        return;
    }
    if (sample_ == SampleFormat::S16) {
        std::vector<std::int16_t> values(interleaved.size());
        for (std::size_t i = 0; i < values.size(); ++i) {
            values[i] = static_cast<std::int16_t>(
                std::lround(std::clamp(static_cast<double>(interleaved[i]), -1.0, 1.0) * 32767.0));
        }
        PlayOnceStereo(values);
        return;
    }
    const std::size_t values = interleaved.size() / 2 * 2;
    if (values < 2 || values * sizeof(float) > kLoopBufferValues * sizeof(std::int16_t)) {
        ThrowDeviceError(label_, "the signal does not fit the output's buffer");
    }
    state_.OpenOutput->Reset();
    auto buffer = std::make_shared<LoopBufferArea>();
    std::memcpy(buffer->data(), interleaved.data(), values * sizeof(float));
    ToneLoop once;
    once.frames = buffer->data();
    once.byteLength = static_cast<std::uint32_t>(values * sizeof(float));
    once.repeats = false;
    once.plays = 1;
    onceBound_ = true;
    if (out_->PrepareLoop(once, std::move(buffer)) != AudioResult::Ok ||
        out_->Write(once) != AudioResult::Ok) {
        ThrowDeviceError(label_, box_texts::kToneWriteFailed);
    }
}

void ToneSession::Silence() {
    if (state_.OpenOutput) {
        state_.OpenOutput->Reset();
    }
}

ToneSession::~ToneSession() {
    Close();
}

void ToneSession::Close() {
    if (state_.OpenOutput) {
        state_.OpenOutput->Reset();
        state_.OpenOutput.reset();
        out_.reset();
    }
}

} // namespace sonivel::cli
