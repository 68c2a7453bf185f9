#include "audio/alsa_backend.hpp"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace sonivel {

struct AlsaBackend::Gate {
    // Calls and stream commands that ran past their bound and are still going on.
    std::atomic<int> stuck{0};
};

namespace {

// The GUI thread waits no longer for ALSA; past it the device counts as not answering.
constexpr auto kCallBound = std::chrono::milliseconds(200);
// A running stream whose frames flowed and then move no more for this long stopped answering
// (a period is 10 ms; playback's device buffer holds 500 ms).
constexpr auto kStallLimit = std::chrono::milliseconds(600);
// Before its first frames after a start a stream may take longer (the "pulse" PCM can take
// about two seconds to deliver its first capture).
constexpr auto kFirstFramesLimit = std::chrono::milliseconds(5000);
// How often a running stream's thread looks at the clock while its device is quiet.
constexpr int kIdlePollMs = 100;
constexpr const char* kNotAnswering = "the device stopped answering";
// How often a running stream on a plugin device asks whether its device is still there, and
// how many answers in a row must say it is not.
constexpr auto kPresenceEvery = std::chrono::milliseconds(400);
constexpr int kPresenceMisses = 2;

snd_pcm_stream_t StreamOf(Direction direction) {
    return direction == Direction::Capture ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK;
}

struct HwParamsFree {
    void operator()(snd_pcm_hw_params_t* p) const { snd_pcm_hw_params_free(p); }
};
struct SwParamsFree {
    void operator()(snd_pcm_sw_params_t* p) const { snd_pcm_sw_params_free(p); }
};

snd_pcm_format_t PcmFormat(SampleFormat sample) {
    return sample == SampleFormat::Float32 ? SND_PCM_FORMAT_FLOAT_LE : SND_PCM_FORMAT_S16_LE;
}

// Restricts the device to little-endian interleaved stereo in the sample format (16-bit or
// float) at exactly `rate` with ALSA's resampling off; with `apply`, also chooses periods of
// about 10 ms (independent of the capture block) and installs the parameters. Ok, BadFormat
// (also for a device that does not take the sample format) or Error.
AudioResult Configure(snd_pcm_t* pcm, Direction direction, std::int32_t rate, SampleFormat sample,
                      bool apply, snd_pcm_uframes_t& period) {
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
        snd_pcm_hw_params_set_format(pcm, hw.get(), PcmFormat(sample)) < 0 ||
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

// ALSA's names of the sound server's default devices.
bool FollowsServerDefault(const std::string& name) {
    return name == "default" || name == "pulse" || name == "pipewire" || name == "sysdefault";
}

// Is the device `name` still there? Opens it once more in the stream's format with a deep
// buffer, which makes it ready (the "pulse" PCM then creates a stream on its sink or source,
// and nothing is played): 0 when it is there, else the error. A device that takes one client
// at a time and is busy is there.

int DevicePresence(const std::string& name, snd_pcm_stream_t stream, snd_pcm_format_t format,
                   unsigned rate) {
    snd_pcm_t* pcm = nullptr;
    int result = snd_pcm_open(&pcm, name.c_str(), stream, SND_PCM_NONBLOCK);
    if (result >= 0) {
        result = snd_pcm_set_params(pcm, format, SND_PCM_ACCESS_RW_INTERLEAVED, 2, rate, 0, 500000);
        snd_pcm_close(pcm);
    }
    return result == -EBUSY || result == -EAGAIN ? 0 : std::min(result, 0);
}

// One stream's thread and everything it touches. The thread holds it too, so that a thread
// left behind by a command that ran past its bound can finish and clean up alone: it closes
// the device itself, and once left it never again touches the sink, the player or the
// failure report (their owners may be gone).
class AlsaStreamCore {
public:
    enum class Command { None, Start, Stop, Quit };

    AlsaStreamCore(snd_pcm_t* pcm, std::string name, Direction direction, snd_pcm_uframes_t period,
                   std::size_t frameBytes, CaptureSink* sink, LoopSource* player,
                   std::shared_ptr<AlsaBackend::Gate> gate)
        : pcm_(pcm)
        , name_(std::move(name))
        , direction_(direction)
        , period_(period)
        , frameBytes_(frameBytes)
        , sink_(sink)
        , player_(player)
        , failure_(sink != nullptr ? sink->FailureReport()
                                   : (player != nullptr ? player->FailureReport() : nullptr))
        , gate_(std::move(gate))
        , buffer_(period * frameBytes) {
        wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        // A plugin device (the "pulse" PCM) may lose what it stands for without an error: a
        // PulseAudio server moves the streams of an unloaded sink or source to another one,
        // where they go on. Such a device is asked now and then whether it is still there;
        // not the ones that stand for the server's default (they follow it wherever it goes,
        // so asking could never fail and would only cost a connection every time).
        asksPresence_ = snd_pcm_type(pcm_) == SND_PCM_TYPE_IOPLUG && !FollowsServerDefault(name_);
        snd_pcm_hw_params_t* raw = nullptr;
        if (asksPresence_ && snd_pcm_hw_params_malloc(&raw) >= 0) {
            const std::unique_ptr<snd_pcm_hw_params_t, HwParamsFree> hw(raw);
            int dir = 0;
            asksPresence_ = snd_pcm_hw_params_current(pcm_, hw.get()) >= 0 &&
                            snd_pcm_hw_params_get_format(hw.get(), &format_) >= 0 &&
                            snd_pcm_hw_params_get_rate(hw.get(), &rate_, &dir) >= 0;
        } else {
            asksPresence_ = false;
        }
    }
    ~AlsaStreamCore() {
        if (pcm_ != nullptr) {
            snd_pcm_close(pcm_);
        }
        if (wakeFd_ >= 0) {
            close(wakeFd_);
        }
    }
    AlsaStreamCore(const AlsaStreamCore&) = delete;
    AlsaStreamCore& operator=(const AlsaStreamCore&) = delete;

    bool HasChannel() const { return wakeFd_ >= 0; }

    // GUI thread. Has the stream thread carry out the command and waits at most kCallBound
    // for its result. False when no answer came: the command goes on alone, the stream is
    // reported as failed, and the backend is not Alive until the command has finished.
    bool Ask(Command command, AudioResult& answer) {
        {
            std::unique_lock lock(mutex_);
            if (!answered_ || finished_) {
                return false; // an earlier command is still going on, or the thread is gone
            }
            pending_ = command;
            answered_ = false;
            Wake();
            if (answered_cv_.wait_for(lock, kCallBound, [this] { return answered_; })) {
                answer = answer_;
                return true;
            }
            late_ = true;
            gate_->stuck.fetch_add(1);
        }
        if (failure_) {
            failure_->Report(kNotAnswering);
        }
        return false;
    }

    // GUI thread, after Quit was answered: waits at most kCallBound for the thread to close
    // the device and end. True when it has.
    bool AwaitEnd() {
        std::unique_lock lock(mutex_);
        return answered_cv_.wait_for(lock, kCallBound, [this] { return finished_; });
    }

    // GUI thread. From now on the thread touches nothing outside this object and ends at its
    // next turn; returns once no such touch is under way.
    void Leave() {
        abandoned_.store(true);
        while (inUse_.load() != 0) {
            std::this_thread::yield();
        }
        const std::lock_guard lock(mutex_);
        Wake();
    }

    // Stream thread.
    void Run() {
        std::vector<pollfd> fds;
        while (!abandoned_.load()) {
            const int count = std::max(snd_pcm_poll_descriptors_count(pcm_), 0);
            fds.assign(static_cast<std::size_t>(count) + 1, pollfd{});
            fds[0].fd = wakeFd_;
            fds[0].events = POLLIN;
            if (active_ && count > 0) {
                snd_pcm_poll_descriptors(pcm_, fds.data() + 1, static_cast<unsigned>(count));
            }
            const nfds_t watched = active_ ? fds.size() : 1;
            // While idle only the command channel is watched: no wake-ups at all.
            if (poll(fds.data(), watched, active_ ? kIdlePollMs : -1) < 0 && errno != EINTR) {
                Fail(std::string("polling the device failed: ") + std::strerror(errno));
            }
            if ((fds[0].revents & POLLIN) != 0) {
                std::uint64_t value = 0;
                [[maybe_unused]] const auto n = read(wakeFd_, &value, sizeof value);
                if (!TakeCommand()) {
                    break;
                }
            }
            if (active_ && count > 0) {
                unsigned short revents = 0;
                snd_pcm_poll_descriptors_revents(pcm_, fds.data() + 1, static_cast<unsigned>(count),
                                                 &revents);
                if (revents != 0 && Transfer()) {
                    flowing_ = true;
                }
            }
            CheckPresence();
            // A running stream that moves no frame for this long has a device (or a server
            // behind it) that stopped answering.
            if (active_ &&
                Clock::now() - lastMoved_ > (flowing_ ? kStallLimit : kFirstFramesLimit)) {
                Fail(kNotAnswering);
            }
            ReportFailure();
        }
        // The device is closed here, on this thread: closing may wait on a server too.
        if (presenceThread_.joinable()) {
            presenceThread_.join();
        }
        snd_pcm_close(pcm_);
        pcm_ = nullptr;
        const std::lock_guard lock(mutex_);
        finished_ = true;
        answered_cv_.notify_all();
    }

private:
    using Clock = std::chrono::steady_clock;

    // Stream thread. Is the owner still there? Every touch of the sink, the player or the
    // failure report is between Enter and Exit.
    bool Enter() {
        inUse_.fetch_add(1);
        if (abandoned_.load()) {
            inUse_.fetch_sub(1);
            return false;
        }
        return true;
    }
    void Exit() { inUse_.fetch_sub(1); }

    // Lock held.
    void Wake() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto n = write(wakeFd_, &one, sizeof one);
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
            if (failure_ && Enter()) {
                failure_->Report(failedReason_);
                Exit();
            }
        }
    }

    // Stream thread. Carries out a pending command; false for Quit.
    bool TakeCommand() {
        std::unique_lock lock(mutex_);
        if (answered_ || pending_ == Command::None) {
            return true;
        }
        const Command command = pending_;
        pending_ = Command::None;
        lock.unlock(); // the command may wait on the device: the GUI thread must not
        AudioResult answer = Execute(command);
        lock.lock();
        if (late_) {
            // The caller gave up on this one and reported the stream as failed.
            late_ = false;
            gate_->stuck.fetch_sub(1);
            Fail(kNotAnswering);
            answer = AudioResult::Error;
        }
        answer_ = answer;
        answered_ = true;
        answered_cv_.notify_all();
        return command != Command::Quit;
    }

    AudioResult Execute(Command command) {
        switch (command) {
        case Command::Start: {
            if (!failedReason_.empty()) {
                return AudioResult::Error; // the stream stopped for good
            }
            if (snd_pcm_state(pcm_) != SND_PCM_STATE_PREPARED && !Prepare()) {
                return AudioResult::Error;
            }
            if (direction_ == Direction::Capture && snd_pcm_start(pcm_) < 0) {
                return AudioResult::Error;
            }
            active_ = true;
            flowing_ = false;
            lastMoved_ = Clock::now();
            if (direction_ == Direction::Playback) {
                Transfer(); // hand the device the loop's first frames at once
            }
            return AudioResult::Ok;
        }
        case Command::Stop:
            active_ = false;
            snd_pcm_drop(pcm_);
            if (failedReason_.empty()) {
                Prepare();
            }
            return AudioResult::Ok;
        case Command::Quit:
            active_ = false;
            snd_pcm_drop(pcm_);
            return AudioResult::Ok;
        case Command::None:
            break;
        }
        return AudioResult::Ok;
    }

    // Stream thread. While frames flow on a plugin device, has a thread of its own ask every
    // kPresenceEvery whether the device is still there (the asking may wait on a server);
    // kPresenceMisses answers in a row that it is not stop the stream.
    void CheckPresence() {
        if (!asksPresence_ || presence_->running.load()) {
            return;
        }
        if (presenceThread_.joinable()) {
            presenceThread_.join();
            const int answer = presence_->answer;
            if (!active_ || !flowing_) {
                misses_ = 0; // asked before a stop or a start: says nothing about now
            } else if (answer < 0 && ++misses_ >= kPresenceMisses) {
                Fail(std::string("the device is gone: ") + snd_strerror(answer));
                return;
            } else if (answer >= 0) {
                misses_ = 0;
            }
        }
        if (!active_ || !flowing_ || Clock::now() - lastAsked_ < kPresenceEvery) {
            return;
        }
        lastAsked_ = Clock::now();
        presence_->running.store(true);
        try {
            presenceThread_ =
                std::thread([presence = presence_, name = name_, stream = StreamOf(direction_),
                             format = format_, rate = rate_] {
                    presence->answer = DevicePresence(name, stream, format, rate);
                    presence->running.store(false);
                });
        } catch (const std::system_error&) {
            presence_->running.store(false); // no thread: asked again next time
        }
    }

    // Stream thread. Makes the device ready to run again. A device that cannot be made ready
    // is gone (the "pulse" PCM whose sink or source was unloaded answers EIO here, every
    // time): the stream stops for good and that is reported.
    bool Prepare() {
        if (const int prepared = snd_pcm_prepare(pcm_); prepared < 0) {
            Fail(std::string("the device is gone: ") + snd_strerror(prepared));
            return false;
        }
        return true;
    }

    // Stream thread: moves what the device has (capture) or wants (playback). True when
    // frames moved.
    bool Transfer() {
        const Clock::time_point before = lastMoved_;
        MoveFrames();
        return lastMoved_ != before;
    }

    void MoveFrames() {
        for (int rounds = 0; rounds < 64 && active_; ++rounds) {
            snd_pcm_sframes_t done = 0;
            if (direction_ == Direction::Capture) {
                done = snd_pcm_readi(pcm_, buffer_.data(), period_);
                if (done > 0) {
                    lastMoved_ = Clock::now();
                    if (!Enter()) {
                        active_ = false;
                        return;
                    }
                    sink_->Deliver(buffer_.data(), static_cast<std::size_t>(done) * frameBytes_);
                    Exit();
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
                    const std::size_t bytes = period_ * frameBytes_;
                    if (!Enter()) {
                        active_ = false;
                        return;
                    }
                    const std::size_t got = player_->Read(buffer_.data(), bytes);
                    Exit();
                    std::memset(buffer_.data() + got, 0, bytes - got); // silence after the loop
                    done = snd_pcm_writei(pcm_, buffer_.data(), period_);
                    if (done > 0) {
                        lastMoved_ = Clock::now();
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

    struct Presence {
        std::atomic<bool> running{false};
        int answer = 0; // written by the asking thread before `running` falls
    };

    snd_pcm_t* pcm_;
    const std::string name_;
    const Direction direction_;
    const snd_pcm_uframes_t period_;
    const std::size_t frameBytes_; // of the stream's sample format
    CaptureSink* const sink_;
    LoopSource* const player_;
    const std::shared_ptr<StreamFailureReport> failure_;
    const std::shared_ptr<AlsaBackend::Gate> gate_;
    std::vector<std::byte> buffer_;
    bool active_ = false;         // stream thread only
    Clock::time_point lastMoved_; // stream thread only
    bool flowing_ = false;        // stream thread only: frames moved since the start
    std::string failedReason_;    // stream thread only
    bool asksPresence_ = false;   // stream thread only
    snd_pcm_format_t format_ = SND_PCM_FORMAT_S16_LE; // the stream's, for asking
    unsigned rate_ = 0;                               // the stream's, for asking
    const std::shared_ptr<Presence> presence_ = std::make_shared<Presence>();
    std::thread presenceThread_;   // stream thread only
    Clock::time_point lastAsked_;  // stream thread only
    int misses_ = 0;               // stream thread only
    bool failureReported_ = false; // stream thread only
    int wakeFd_ = -1;
    std::atomic<bool> abandoned_{false};
    std::atomic<int> inUse_{0};

    std::mutex mutex_;
    std::condition_variable answered_cv_;
    Command pending_ = Command::None;
    bool answered_ = true;
    AudioResult answer_ = AudioResult::Ok;
    bool late_ = false;     // the caller stopped waiting for the command under way
    bool finished_ = false; // the thread has closed the device and ends
};

// A stream's thread as its owner (the GUI thread) sees it.
class AlsaWorker {
public:
    using Command = AlsaStreamCore::Command;

    AlsaWorker(snd_pcm_t* pcm, std::string name, Direction direction, snd_pcm_uframes_t period,
               std::size_t frameBytes, CaptureSink* sink, LoopSource* player,
               std::shared_ptr<AlsaBackend::Gate> gate)
        : core_(std::make_shared<AlsaStreamCore>(pcm, std::move(name), direction, period,
                                                 frameBytes, sink, player, std::move(gate))) {
        if (core_->HasChannel()) {
            try {
                thread_ = std::thread([core = core_] { core->Run(); });
            } catch (const std::system_error&) {
                // No thread: the stream never runs; the device is closed with the core.
            }
        }
    }

    // GUI thread. Ends the stream thread, or, when it does not answer in time, leaves it to
    // end alone.
    ~AlsaWorker() {
        if (!thread_.joinable()) {
            return;
        }
        AudioResult answer = AudioResult::Ok;
        if (core_->Ask(Command::Quit, answer) && core_->AwaitEnd()) {
            thread_.join();
            return;
        }
        core_->Leave();
        thread_.detach();
    }
    AlsaWorker(const AlsaWorker&) = delete;
    AlsaWorker& operator=(const AlsaWorker&) = delete;

    // GUI thread. Has the stream thread carry out the command; AudioResult::Error when it cannot
    // or does not answer in time.
    AudioResult Send(Command command) {
        AudioResult answer = AudioResult::Error;
        if (!thread_.joinable() || !core_->Ask(command, answer)) {
            return AudioResult::Error;
        }
        return answer;
    }

private:
    std::shared_ptr<AlsaStreamCore> core_;
    std::thread thread_;
};

class AlsaCapture final : public BackendCaptureStream {
public:
    AlsaCapture(snd_pcm_t* pcm, std::string name, snd_pcm_uframes_t period, std::size_t frameBytes,
                CaptureSink& sink, std::shared_ptr<AlsaBackend::Gate> gate)
        : worker_(pcm, std::move(name), Direction::Capture, period, frameBytes, &sink, nullptr,
                  std::move(gate)) {}
    AudioResult Start() override { return worker_.Send(AlsaWorker::Command::Start); }
    void Reset() override { worker_.Send(AlsaWorker::Command::Stop); }

private:
    AlsaWorker worker_;
};

class AlsaPlayback final : public BackendPlaybackStream {
public:
    AlsaPlayback(snd_pcm_t* pcm, std::string name, snd_pcm_uframes_t period, std::size_t frameBytes,
                 LoopSource& player, std::shared_ptr<AlsaBackend::Gate> gate)
        : worker_(pcm, std::move(name), Direction::Playback, period, frameBytes, nullptr, &player,
                  std::move(gate)) {}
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

// Runs `job` on a thread of its own and waits at most kCallBound for its value. Past the
// bound: nothing; the thread goes on alone with its own copy of what it needs, hands its late
// value to `discard` (which frees what the value holds) and then leaves the gate. While the
// gate has such a thread, nothing new is started: the call fails at once.
template <typename T, typename Job, typename Discard>
std::optional<T> CallBounded(const std::shared_ptr<AlsaBackend::Gate>& gate, Job job,
                             Discard discard) {
    struct Call {
        std::mutex mutex;
        std::condition_variable done_cv;
        bool done = false;
        bool abandoned = false;
        std::optional<T> value;
    };
    if (gate->stuck.load() != 0) {
        return std::nullopt;
    }
    auto call = std::make_shared<Call>();
    std::thread worker;
    try {
        worker = std::thread([call, gate, job = std::move(job), discard = std::move(discard)] {
            T value = job();
            std::unique_lock lock(call->mutex);
            if (call->abandoned) {
                lock.unlock();
                discard(value);
                gate->stuck.fetch_sub(1);
                return;
            }
            call->value = std::move(value);
            call->done = true;
            call->done_cv.notify_all();
        });
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    std::unique_lock lock(call->mutex);
    if (call->done_cv.wait_for(lock, kCallBound, [&call] { return call->done; })) {
        lock.unlock();
        worker.join();
        return std::move(call->value);
    }
    call->abandoned = true;
    gate->stuck.fetch_add(1);
    lock.unlock();
    worker.detach();
    return std::nullopt;
}

// Opens the device of `pcmName` for the direction and configures it; null on failure.
snd_pcm_t* OpenConfigured(const std::string& pcmName, Direction direction, std::int32_t rate,
                          SampleFormat sample, snd_pcm_uframes_t& period, AudioResult& result) {
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, pcmName.c_str(), StreamOf(direction), SND_PCM_NONBLOCK) < 0) {
        result = AudioResult::Allocated;
        return nullptr;
    }
    result = Configure(pcm, direction, rate, sample, true, period);
    if (result != AudioResult::Ok) {
        snd_pcm_close(pcm);
        return nullptr;
    }
    return pcm;
}

} // namespace

AlsaBackend::AlsaBackend(std::vector<Device> extraCapture, std::vector<Device> extraPlayback)
    : extraCapture_(std::move(extraCapture))
    , extraPlayback_(std::move(extraPlayback))
    , gate_(std::make_shared<Gate>()) {}

bool AlsaBackend::Alive() const {
    return gate_->stuck.load() == 0;
}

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

std::vector<AlsaBackend::Device> AlsaBackend::AllDevices(Direction direction) {
    // Reading a card's control may load ALSA's configuration, whose hooks can ask a sound
    // server: bounded too. Without an answer the last list stands, so that device numbers do
    // not move under a choice.
    std::vector<Device>& last = lastCards_[direction == Direction::Capture ? 0 : 1];
    if (std::optional<std::vector<Device>> cards = CallBounded<std::vector<Device>>(
            gate_, [direction] { return CardDevices(direction); }, [](std::vector<Device>&) {})) {
        last = std::move(*cards);
    }
    std::vector<Device> devices = last;
    const std::vector<Device>& extra =
        direction == Direction::Capture ? extraCapture_ : extraPlayback_;
    devices.insert(devices.end(), extra.begin(), extra.end());
    return devices;
}

bool AlsaBackend::PcmName(Direction direction, std::int32_t device, std::string& pcm) {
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

AudioResult AlsaBackend::QueryFormat(Direction direction, std::int32_t device, std::int32_t rate,
                                     SampleFormat sample) {
    std::string name;
    if (!PcmName(direction, device, name)) {
        return AudioResult::BadDevice;
    }
    const std::optional<AudioResult> result = CallBounded<AudioResult>(
        gate_,
        [name, direction, rate, sample] {
            snd_pcm_t* pcm = nullptr;
            if (snd_pcm_open(&pcm, name.c_str(), StreamOf(direction), SND_PCM_NONBLOCK) < 0) {
                return AudioResult::Allocated;
            }
            snd_pcm_uframes_t period = 0;
            const AudioResult configured = Configure(pcm, direction, rate, sample, false, period);
            snd_pcm_close(pcm);
            return configured;
        },
        [](AudioResult) {});
    return result ? *result : AudioResult::NotEnabled;
}

namespace {

// A device opened and configured (pcm null on failure, with `result` set).
struct OpenedPcm {
    snd_pcm_t* pcm = nullptr;
    snd_pcm_uframes_t period = 0;
    AudioResult result = AudioResult::Error;
};

// Opens and configures the device within the bound; a device that does not answer in time
// counts as not answering (AudioResult::NotEnabled) and is closed by the open's own thread.
OpenedPcm OpenBounded(const std::shared_ptr<AlsaBackend::Gate>& gate, const std::string& name,
                      Direction direction, std::int32_t rate, SampleFormat sample) {
    std::optional<OpenedPcm> opened = CallBounded<OpenedPcm>(
        gate,
        [name, direction, rate, sample] {
            OpenedPcm out;
            out.pcm = OpenConfigured(name, direction, rate, sample, out.period, out.result);
            return out;
        },
        [](OpenedPcm& late) {
            if (late.pcm != nullptr) {
                snd_pcm_close(late.pcm);
            }
        });
    if (!opened) {
        return OpenedPcm{nullptr, 0, AudioResult::NotEnabled};
    }
    return *opened;
}

} // namespace

std::unique_ptr<BackendCaptureStream>
AlsaBackend::OpenCapture(std::int32_t device, std::int32_t rate, SampleFormat sample, std::size_t,
                         CaptureSink& sink, AudioResult& result) {
    std::string name;
    if (!PcmName(Direction::Capture, device, name)) {
        result = AudioResult::BadDevice;
        return nullptr;
    }
    const OpenedPcm opened = OpenBounded(gate_, name, Direction::Capture, rate, sample);
    result = opened.result;
    if (opened.pcm == nullptr) {
        return nullptr;
    }
    return std::make_unique<AlsaCapture>(opened.pcm, name, opened.period,
                                         static_cast<std::size_t>(FrameBytes(sample)), sink, gate_);
}

std::unique_ptr<BackendPlaybackStream>
AlsaBackend::OpenPlayback(std::int32_t device, std::int32_t rate, SampleFormat sample,
                          LoopSource& player, AudioResult& result) {
    std::string name;
    if (!PcmName(Direction::Playback, device, name)) {
        result = AudioResult::BadDevice;
        return nullptr;
    }
    const OpenedPcm opened = OpenBounded(gate_, name, Direction::Playback, rate, sample);
    result = opened.result;
    if (opened.pcm == nullptr) {
        return nullptr;
    }
    return std::make_unique<AlsaPlayback>(opened.pcm, name, opened.period,
                                          static_cast<std::size_t>(FrameBytes(sample)), player,
                                          gate_);
}

} // namespace sonivel
