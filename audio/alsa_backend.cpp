#include "audio/alsa_backend.hpp"

#include "audio/loop_player.hpp"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sonivel {

namespace {

constexpr std::size_t kFrameBytes = 4;

snd_pcm_stream_t StreamOf(Direction direction) {
    return direction == Direction::Capture ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK;
}

struct HwParamsFree {
    void operator()(snd_pcm_hw_params_t* p) const { snd_pcm_hw_params_free(p); }
};
struct SwParamsFree {
    void operator()(snd_pcm_sw_params_t* p) const { snd_pcm_sw_params_free(p); }
};

// Restricts the device to 16-bit little-endian interleaved stereo at exactly `rate` with
// ALSA's resampling off; with `apply`, also chooses periods of about 10 ms (independent of
// the capture block) and installs the parameters. 0, AudioResult::BadFormat, or AudioResult::Error.
AudioResult Configure(snd_pcm_t* pcm, Direction direction, std::int32_t rate, bool apply,
                      snd_pcm_uframes_t& period) {
    snd_pcm_hw_params_t* raw = nullptr;
    if (snd_pcm_hw_params_malloc(&raw) < 0) {
        return AudioResult::Error;
    }
    const std::unique_ptr<snd_pcm_hw_params_t, HwParamsFree> hw(raw);
    if (snd_pcm_hw_params_any(pcm, hw.get()) < 0) {
        return AudioResult::Error;
    }
    if (rate <= 0 || snd_pcm_hw_params_set_rate_resample(pcm, hw.get(), 0) < 0 ||
        snd_pcm_hw_params_set_access(pcm, hw.get(), SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
        snd_pcm_hw_params_set_format(pcm, hw.get(), SND_PCM_FORMAT_S16_LE) < 0 ||
        snd_pcm_hw_params_set_channels(pcm, hw.get(), 2) < 0 ||
        snd_pcm_hw_params_set_rate(pcm, hw.get(), static_cast<unsigned>(rate), 0) < 0) {
        return AudioResult::BadFormat;
    }
    if (!apply) {
        return AudioResult::Ok;
    }
    period = std::max<snd_pcm_uframes_t>(static_cast<snd_pcm_uframes_t>(rate / 100), 32);
    int dir = 0;
    snd_pcm_hw_params_set_period_size_near(pcm, hw.get(), &period, &dir);
    // A deep device buffer rides out a busy machine; it adds no delay (capture is read as
    // soon as a period is in, a reset drops what playback holds).
    snd_pcm_uframes_t buffer = period * 50;
    snd_pcm_hw_params_set_buffer_size_near(pcm, hw.get(), &buffer);
    if (snd_pcm_hw_params(pcm, hw.get()) < 0) {
        return AudioResult::Error;
    }
    snd_pcm_uframes_t actualBuffer = 0;
    if (snd_pcm_get_params(pcm, &actualBuffer, &period) < 0 || period == 0) {
        return AudioResult::Error;
    }
    snd_pcm_sw_params_t* rawSw = nullptr;
    if (snd_pcm_sw_params_malloc(&rawSw) < 0) {
        return AudioResult::Error;
    }
    const std::unique_ptr<snd_pcm_sw_params_t, SwParamsFree> sw(rawSw);
    if (snd_pcm_sw_params_current(pcm, sw.get()) < 0 ||
        snd_pcm_sw_params_set_avail_min(pcm, sw.get(), period) < 0 ||
        snd_pcm_sw_params_set_start_threshold(
            pcm, sw.get(), direction == Direction::Capture ? actualBuffer * 2 : period) < 0 ||
        snd_pcm_sw_params(pcm, sw.get()) < 0) {
        return AudioResult::Error;
    }
    return AudioResult::Ok;
}

// One stream's thread. It alone touches the PCM after the open; the GUI thread talks to it by
// commands that it carries out and answers (synchronous).
class AlsaWorker {
public:
    enum class Command { None, Start, Stop, Quit };

    AlsaWorker(snd_pcm_t* pcm, Direction direction, snd_pcm_uframes_t period, CaptureSink* sink,
               LoopPlayer* player)
        : pcm_(pcm)
        , direction_(direction)
        , period_(period)
        , sink_(sink)
        , player_(player)
        , failure_(sink != nullptr ? sink->FailureReport()
                                   : (player != nullptr ? player->FailureReport() : nullptr))
        , buffer_(period * kFrameBytes) {
        wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wakeFd_ >= 0) {
            thread_ = std::thread([this] { Run(); });
        }
    }

    // GUI thread.
    ~AlsaWorker() {
        if (thread_.joinable()) {
            Send(Command::Quit);
            thread_.join();
        }
        snd_pcm_close(pcm_);
        if (wakeFd_ >= 0) {
            close(wakeFd_);
        }
    }
    AlsaWorker(const AlsaWorker&) = delete;
    AlsaWorker& operator=(const AlsaWorker&) = delete;

    // GUI thread. Has the stream thread carry out the command and waits for its result.
    AudioResult Send(Command command) {
        if (!thread_.joinable()) {
            return AudioResult::Error; // no command channel: the stream never runs
        }
        std::unique_lock lock(mutex_);
        pending_ = command;
        answered_ = false;
        const std::uint64_t one = 1;
        if (write(wakeFd_, &one, sizeof one) < 0 && errno != EAGAIN) {
            return AudioResult::Error;
        }
        answered_cv_.wait(lock, [this] { return answered_; });
        return answer_;
    }

private:
    // Stream thread.
    void Run() {
        std::vector<pollfd> fds;
        for (;;) {
            const int count = std::max(snd_pcm_poll_descriptors_count(pcm_), 0);
            fds.assign(static_cast<std::size_t>(count) + 1, pollfd{});
            fds[0].fd = wakeFd_;
            fds[0].events = POLLIN;
            if (active_ && count > 0) {
                snd_pcm_poll_descriptors(pcm_, fds.data() + 1, static_cast<unsigned>(count));
            }
            const nfds_t watched = active_ ? fds.size() : 1;
            // While idle only the command channel is watched: no wake-ups at all.
            if (poll(fds.data(), watched, active_ ? 1000 : -1) < 0 && errno != EINTR) {
                Fail(std::string("polling the device failed: ") + std::strerror(errno));
            }
            if ((fds[0].revents & POLLIN) != 0) {
                std::uint64_t value = 0;
                [[maybe_unused]] const auto n = read(wakeFd_, &value, sizeof value);
                if (!TakeCommand()) {
                    return;
                }
            }
            if (active_ && count > 0) {
                unsigned short revents = 0;
                snd_pcm_poll_descriptors_revents(pcm_, fds.data() + 1, static_cast<unsigned>(count),
                                                 &revents);
                if (revents != 0) {
                    Transfer();
                }
            }
            ReportFailure();
        }
    }

    // Stream thread. The stream stops for good; the failure is reported once no lock is held.
    void Fail(std::string reason) {
        active_ = false;
        if (failedReason_.empty()) {
            failedReason_ = std::move(reason);
        }
    }

    // Stream thread, no lock held.
    void ReportFailure() {
        if (!failedReason_.empty() && !failureReported_) {
            failureReported_ = true;
            if (failure_) {
                failure_->Report(failedReason_);
            }
        }
    }

    // Stream thread. Carries out a pending command; false for Quit.
    bool TakeCommand() {
        const std::lock_guard lock(mutex_);
        if (answered_ || pending_ == Command::None) {
            return true;
        }
        const Command command = pending_;
        pending_ = Command::None;
        answer_ = Execute(command);
        answered_ = true;
        answered_cv_.notify_all();
        return command != Command::Quit;
    }

    AudioResult Execute(Command command) {
        switch (command) {
        case Command::Start: {
            if (snd_pcm_state(pcm_) != SND_PCM_STATE_PREPARED && snd_pcm_prepare(pcm_) < 0) {
                return AudioResult::Error;
            }
            if (direction_ == Direction::Capture && snd_pcm_start(pcm_) < 0) {
                return AudioResult::Error;
            }
            active_ = true;
            if (direction_ == Direction::Playback) {
                Transfer(); // hand the device the loop's first frames at once
            }
            return AudioResult::Ok;
        }
        case Command::Stop:
        case Command::Quit:
            active_ = false;
            snd_pcm_drop(pcm_);
            snd_pcm_prepare(pcm_);
            return AudioResult::Ok;
        case Command::None:
            break;
        }
        return AudioResult::Ok;
    }

    // Stream thread: moves what the device has (capture) or wants (playback).
    void Transfer() {
        for (int rounds = 0; rounds < 64 && active_; ++rounds) {
            snd_pcm_sframes_t done = 0;
            if (direction_ == Direction::Capture) {
                done = snd_pcm_readi(pcm_, buffer_.data(), period_);
                if (done > 0) {
                    sink_->Deliver(buffer_.data(), static_cast<std::size_t>(done) * kFrameBytes);
                    continue;
                }
            } else {
                const snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm_);
                if (avail >= 0 && static_cast<snd_pcm_uframes_t>(avail) < period_) {
                    return;
                }
                if (avail < 0) {
                    done = avail;
                } else {
                    const std::size_t bytes = period_ * kFrameBytes;
                    const std::size_t got = player_->Read(buffer_.data(), bytes);
                    std::memset(buffer_.data() + got, 0, bytes - got); // silence after the loop
                    done = snd_pcm_writei(pcm_, buffer_.data(), period_);
                    if (done > 0) {
                        continue;
                    }
                }
            }
            if (done == -EAGAIN || done == 0) {
                return;
            }
            // An xrun or a suspend: recover and go on; a device that is gone (ENODEV, EBADFD …)
            // stops the stream, and that is reported.
            if (const int recovered = snd_pcm_recover(pcm_, static_cast<int>(done), 1);
                recovered < 0) {
                Fail(std::string("the device failed: ") + snd_strerror(recovered));
                return;
            }
            if (direction_ == Direction::Capture) {
                if (const int started = snd_pcm_start(pcm_); started < 0) {
                    Fail(std::string("the device failed: ") + snd_strerror(started));
                    return;
                }
            }
        }
    }

    snd_pcm_t* const pcm_;
    const Direction direction_;
    const snd_pcm_uframes_t period_;
    CaptureSink* const sink_;
    LoopPlayer* const player_;
    const std::shared_ptr<StreamFailureReport> failure_;
    std::vector<std::byte> buffer_;
    bool active_ = false;          // stream thread only
    std::string failedReason_;     // stream thread only
    bool failureReported_ = false; // stream thread only
    int wakeFd_ = -1;

    std::mutex mutex_;
    std::condition_variable answered_cv_;
    Command pending_ = Command::None;
    bool answered_ = true;
    AudioResult answer_ = AudioResult::Ok;

    std::thread thread_; // last: started once everything above exists
};

class AlsaCapture final : public BackendCaptureStream {
public:
    AlsaCapture(snd_pcm_t* pcm, snd_pcm_uframes_t period, CaptureSink& sink)
        : worker_(pcm, Direction::Capture, period, &sink, nullptr) {}
    AudioResult Start() override { return worker_.Send(AlsaWorker::Command::Start); }
    void Reset() override { worker_.Send(AlsaWorker::Command::Stop); }

private:
    AlsaWorker worker_;
};

class AlsaPlayback final : public BackendPlaybackStream {
public:
    AlsaPlayback(snd_pcm_t* pcm, snd_pcm_uframes_t period, LoopPlayer& player)
        : worker_(pcm, Direction::Playback, period, nullptr, &player) {}
    AudioResult Play() override { return worker_.Send(AlsaWorker::Command::Start); }
    void Stop() override { worker_.Send(AlsaWorker::Command::Stop); }

private:
    AlsaWorker worker_;
};

struct CtlCardInfoFree {
    void operator()(snd_ctl_card_info_t* p) const { snd_ctl_card_info_free(p); }
};
struct PcmInfoFree {
    void operator()(snd_pcm_info_t* p) const { snd_pcm_info_free(p); }
};

// Opens the device of `pcmName` for the direction and configures it; null on failure.
snd_pcm_t* OpenConfigured(const std::string& pcmName, Direction direction, std::int32_t rate,
                          snd_pcm_uframes_t& period, AudioResult& result) {
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, pcmName.c_str(), StreamOf(direction), SND_PCM_NONBLOCK) < 0) {
        result = AudioResult::Allocated;
        return nullptr;
    }
    result = Configure(pcm, direction, rate, true, period);
    if (result != AudioResult::Ok) {
        snd_pcm_close(pcm);
        return nullptr;
    }
    return pcm;
}

} // namespace

AlsaBackend::AlsaBackend(std::vector<Device> extraCapture, std::vector<Device> extraPlayback)
    : extraCapture_(std::move(extraCapture))
    , extraPlayback_(std::move(extraPlayback)) {}

std::vector<AlsaBackend::Device> AlsaBackend::CardDevices(Direction direction) {
    std::vector<Device> devices;
    snd_ctl_card_info_t* rawCard = nullptr;
    snd_pcm_info_t* rawPcm = nullptr;
    if (snd_ctl_card_info_malloc(&rawCard) < 0) {
        return devices;
    }
    const std::unique_ptr<snd_ctl_card_info_t, CtlCardInfoFree> cardInfo(rawCard);
    if (snd_pcm_info_malloc(&rawPcm) < 0) {
        return devices;
    }
    const std::unique_ptr<snd_pcm_info_t, PcmInfoFree> pcmInfo(rawPcm);
    int card = -1;
    while (snd_card_next(&card) == 0 && card >= 0) {
        const std::string hw = "hw:" + std::to_string(card);
        snd_ctl_t* ctl = nullptr;
        if (snd_ctl_open(&ctl, hw.c_str(), 0) < 0) {
            continue;
        }
        if (snd_ctl_card_info(ctl, cardInfo.get()) >= 0) {
            int device = -1;
            while (snd_ctl_pcm_next_device(ctl, &device) == 0 && device >= 0) {
                snd_pcm_info_set_device(pcmInfo.get(), static_cast<unsigned>(device));
                snd_pcm_info_set_subdevice(pcmInfo.get(), 0);
                snd_pcm_info_set_stream(pcmInfo.get(), StreamOf(direction));
                if (snd_ctl_pcm_info(ctl, pcmInfo.get()) < 0) {
                    continue; // this device has no stream of the direction
                }
                devices.push_back({"plughw:" + std::to_string(card) + "," + std::to_string(device),
                                   std::string(snd_ctl_card_info_get_name(cardInfo.get())) + ": " +
                                       snd_pcm_info_get_name(pcmInfo.get()),
                                   std::string("hw:CARD=") +
                                       snd_ctl_card_info_get_id(cardInfo.get()) +
                                       ",DEV=" + std::to_string(device)});
            }
        }
        snd_ctl_close(ctl);
    }
    return devices;
}

std::vector<AlsaBackend::Device> AlsaBackend::AllDevices(Direction direction) const {
    std::vector<Device> devices = CardDevices(direction);
    const std::vector<Device>& extra =
        direction == Direction::Capture ? extraCapture_ : extraPlayback_;
    devices.insert(devices.end(), extra.begin(), extra.end());
    return devices;
}

bool AlsaBackend::PcmName(Direction direction, std::int32_t device, std::string& pcm) const {
    if (device == -1) {
        pcm = "default";
        return true;
    }
    const std::vector<Device> devices = AllDevices(direction);
    if (device < 0 || static_cast<std::size_t>(device) >= devices.size()) {
        return false;
    }
    pcm = devices[static_cast<std::size_t>(device)].pcm;
    return true;
}

std::vector<std::string> AlsaBackend::DeviceNames(Direction direction) {
    std::vector<std::string> names;
    for (const Device& device : AllDevices(direction)) {
        names.push_back(device.name);
    }
    return names;
}

std::vector<DeviceInfo> AlsaBackend::Devices(Direction direction) {
    std::vector<DeviceInfo> infos;
    for (const Device& device : AllDevices(direction)) {
        infos.push_back({device.name, device.id.empty() ? device.pcm : device.id});
    }
    return infos;
}

AudioResult AlsaBackend::QueryFormat(Direction direction, std::int32_t device, std::int32_t rate) {
    std::string name;
    if (!PcmName(direction, device, name)) {
        return AudioResult::BadDevice;
    }
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, name.c_str(), StreamOf(direction), SND_PCM_NONBLOCK) < 0) {
        return AudioResult::Allocated;
    }
    snd_pcm_uframes_t period = 0;
    const AudioResult result = Configure(pcm, direction, rate, false, period);
    snd_pcm_close(pcm);
    return result;
}

std::unique_ptr<BackendCaptureStream> AlsaBackend::OpenCapture(std::int32_t device,
                                                               std::int32_t rate, std::size_t,
                                                               CaptureSink& sink,
                                                               AudioResult& result) {
    std::string name;
    if (!PcmName(Direction::Capture, device, name)) {
        result = AudioResult::BadDevice;
        return nullptr;
    }
    snd_pcm_uframes_t period = 0;
    snd_pcm_t* pcm = OpenConfigured(name, Direction::Capture, rate, period, result);
    if (pcm == nullptr) {
        return nullptr;
    }
    return std::make_unique<AlsaCapture>(pcm, period, sink);
}

std::unique_ptr<BackendPlaybackStream> AlsaBackend::OpenPlayback(std::int32_t device,
                                                                 std::int32_t rate,
                                                                 LoopPlayer& player,
                                                                 AudioResult& result) {
    std::string name;
    if (!PcmName(Direction::Playback, device, name)) {
        result = AudioResult::BadDevice;
        return nullptr;
    }
    snd_pcm_uframes_t period = 0;
    snd_pcm_t* pcm = OpenConfigured(name, Direction::Playback, rate, period, result);
    if (pcm == nullptr) {
        return nullptr;
    }
    return std::make_unique<AlsaPlayback>(pcm, period, player);
}

} // namespace sonivel
