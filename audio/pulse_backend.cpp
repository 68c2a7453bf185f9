#include "audio/pulse_backend.hpp"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace sonivel {

namespace {

// µs. The GUI thread waits no longer for an answer: a server that takes longer counts as
// lost (its streams are reported as failed), and every later call fails at once.
constexpr pa_usec_t kOperationTimeout = 200'000;
// µs. While streams are open the server is asked a small question this often; one that
// stays unanswered for kPingLimit means the server stopped answering.
constexpr pa_usec_t kPingInterval = 100'000;
constexpr pa_usec_t kPingLimit = 600'000;
constexpr const char* kServerStopped = "the sound server stopped answering";
constexpr const char* kServerGone = "the sound server went away";

// Holds the mainloop lock for a scope.
class MainloopLock {
public:
    explicit MainloopLock(pa_threaded_mainloop* loop)
        : loop_(loop) {
        pa_threaded_mainloop_lock(loop_);
    }
    ~MainloopLock() { pa_threaded_mainloop_unlock(loop_); }
    MainloopLock(const MainloopLock&) = delete;
    MainloopLock& operator=(const MainloopLock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

void SignalFromStream(pa_stream*, void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}
void SignalFromOperation(pa_operation*, void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

struct Timeout {
    pa_threaded_mainloop* loop = nullptr;
    bool expired = false;
};

void OnTimeout(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
    auto* timeout = static_cast<Timeout*>(data);
    timeout->expired = true;
    pa_threaded_mainloop_signal(timeout->loop, 0);
}

// The server's news of changes to one of its streams (a sink input or a source output), as
// heard after the answer to a set (on the mainloop thread, under the lock).
struct StreamChanges {
    pa_threaded_mainloop* loop = nullptr;
    pa_subscription_event_type_t facility = PA_SUBSCRIPTION_EVENT_SINK_INPUT;
    std::uint32_t stream = PA_INVALID_INDEX;
    bool answered = false; // the set has been answered: news from now on is of it
    bool seen = false;     // news of the stream since then
};

// Where the success of an operation lands (set on the mainloop thread, under the lock).
struct Success {
    int value = 0;
    StreamChanges* changes = nullptr; // if set: its watch starts with this answer
};

void OnStreamSuccess(pa_stream*, int success, void* data) {
    static_cast<Success*>(data)->value = success;
}

struct DeviceEntry {
    std::string name;
    std::string description;
};

struct ServerIdentity {
    std::string name;
    std::string version;
};

void OnServerIdentity(pa_context*, const pa_server_info* info, void* data) {
    if (info != nullptr) {
        auto* identity = static_cast<ServerIdentity*>(data);
        identity->name = info->server_name != nullptr ? info->server_name : "";
        identity->version = info->server_version != nullptr ? info->server_version : "";
    }
}

void IgnoreServerInfo(pa_context*, const pa_server_info*, void*) {}

// Posts stream failures from a thread of its own, so that no report is posted while the
// mainloop lock is held (libpulse runs every callback under it). Idle, it only waits.
class FailureReporter {
public:
    FailureReporter()
        : thread_([this] { Run(); }) {}
    ~FailureReporter() {
        {
            const std::lock_guard lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    FailureReporter(const FailureReporter&) = delete;
    FailureReporter& operator=(const FailureReporter&) = delete;

    // Any thread (here: under the mainloop lock). Never blocks for long.
    void Post(std::shared_ptr<StreamFailureReport> report, std::string reason) {
        {
            const std::lock_guard lock(mutex_);
            pending_.push_back({std::move(report), std::move(reason)});
        }
        wake_.notify_all();
    }

private:
    struct Pending {
        std::shared_ptr<StreamFailureReport> report;
        std::string reason;
    };

    void Run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return quit_ || !pending_.empty(); });
            while (!pending_.empty()) {
                Pending next = std::move(pending_.front());
                pending_.pop_front();
                lock.unlock();
                next.report->Report(next.reason); // outside every lock
                lock.lock();
            }
            if (quit_) {
                return;
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Pending> pending_;
    bool quit_ = false;
    std::thread thread_; // last: starts once the rest exists
};

struct DeviceListing {
    std::vector<DeviceEntry> entries;
};

void OnSourceInfo(pa_context*, const pa_source_info* info, int eol, void* data) {
    if (eol == 0 && info != nullptr) {
        static_cast<DeviceListing*>(data)->entries.push_back(
            {info->name != nullptr ? info->name : "",
             info->description != nullptr ? info->description : ""});
    }
}

void OnSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* data) {
    if (eol == 0 && info != nullptr) {
        static_cast<DeviceListing*>(data)->entries.push_back(
            {info->name != nullptr ? info->name : "",
             info->description != nullptr ? info->description : ""});
    }
}

struct ServerDefaults {
    std::string sink;
    std::string source;
};

void OnServerInfo(pa_context*, const pa_server_info* info, void* data) {
    if (info != nullptr) {
        auto* defaults = static_cast<ServerDefaults*>(data);
        defaults->sink = info->default_sink_name != nullptr ? info->default_sink_name : "";
        defaults->source = info->default_source_name != nullptr ? info->default_source_name : "";
    }
}

pa_sample_spec StreamSpec(std::int32_t rate, SampleFormat sample) {
    pa_sample_spec spec{};
    spec.format = sample == SampleFormat::Float32 ? PA_SAMPLE_FLOAT32LE : PA_SAMPLE_S16LE;
    spec.rate = static_cast<std::uint32_t>(rate);
    spec.channels = 2;
    return spec;
}

} // namespace

// The mainloop and the context; shared by the backend and its streams.
struct PulseBackend::Connection {
    // An open stream that hears of losses. Lives as long as its stream; under the lock.
    struct Watch {
        Connection* connection = nullptr;
        std::shared_ptr<StreamFailureReport> report; // null: nobody listens
    };

    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    bool started = false;
    // Under the lock:
    bool lost = false;           // the server died or stopped answering: no more waits
    std::vector<Watch*> watches; // the open streams
    pa_time_event* watchdog = nullptr;
    pa_operation* ping = nullptr; // the question in flight, if any
    pa_usec_t pingSent = 0;
    // Set once while connecting.
    ServerIdentity server;
    FailureReporter reporter;

    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    ~Connection() {
        if (started) {
            pa_threaded_mainloop_stop(loop); // joins the mainloop thread; never under the lock
        }
        if (watchdog != nullptr) {
            pa_threaded_mainloop_get_api(loop)->time_free(watchdog);
        }
        if (ping != nullptr) {
            pa_operation_cancel(ping);
            pa_operation_unref(ping);
        }
        if (context != nullptr) {
            pa_context_set_state_callback(context, nullptr, nullptr);
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        if (loop != nullptr) {
            pa_threaded_mainloop_free(loop);
        }
    }

    // Lock held. Waits until `done` holds or `usec` has passed; true when it holds.
    bool WaitUntil(const std::function<bool()>& done, pa_usec_t usec) {
        if (done()) {
            return true;
        }
        Timeout timeout{loop, false};
        pa_time_event* event =
            pa_context_rttime_new(context, pa_rtclock_now() + usec, OnTimeout, &timeout);
        while (!done() && !timeout.expired) {
            pa_threaded_mainloop_wait(loop);
        }
        if (event != nullptr) {
            pa_threaded_mainloop_get_api(loop)->time_free(event);
        }
        return done();
    }

    // Lock held. Has `watch`'s stream reported as failed, from the reporter's thread (the
    // report posts to the GUI thread and must not run under our lock).
    void Report(const Watch& watch, const std::string& reason) {
        if (watch.report && !watch.report->Reported()) {
            reporter.Post(watch.report, reason);
        }
    }

    // Lock held. The server counts as lost from now on: every open stream is reported.
    void Lose(const std::string& reason) {
        lost = true;
        for (const Watch* watch : watches) {
            Report(*watch, reason);
        }
    }

    // Lock held. Waits for the operation to finish and drops it; false when it failed to
    // finish in time (it is then cancelled: its callback will not run any more, and the
    // server counts as lost).
    bool Finish(pa_operation* operation) {
        if (operation == nullptr) {
            return false;
        }
        if (lost) {
            pa_operation_cancel(operation);
            pa_operation_unref(operation);
            return false;
        }
        pa_operation_set_state_callback(operation, SignalFromOperation, loop);
        const bool done = WaitUntil(
            [operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; },
            kOperationTimeout);
        if (!done) {
            Lose(kServerStopped);
        }
        const bool finished = done && pa_operation_get_state(operation) == PA_OPERATION_DONE;
        if (!done) {
            pa_operation_cancel(operation);
        }
        pa_operation_set_state_callback(operation, nullptr, nullptr);
        pa_operation_unref(operation);
        return finished;
    }

    // Lock held.
    bool Good() const { return !lost && PA_CONTEXT_IS_GOOD(pa_context_get_state(context)); }

    // Lock held. The devices of one direction: the server's default first, then the others
    // in the server's order.
    std::vector<DeviceEntry> Devices(Direction direction) {
        DeviceListing listing;
        ServerDefaults defaults;
        if (!Good()) {
            return {};
        }
        const bool listed =
            direction == Direction::Capture
                ? Finish(pa_context_get_source_info_list(context, OnSourceInfo, &listing))
                : Finish(pa_context_get_sink_info_list(context, OnSinkInfo, &listing));
        if (!listed) {
            return {};
        }
        Finish(pa_context_get_server_info(context, OnServerInfo, &defaults));
        const std::string& wanted =
            direction == Direction::Capture ? defaults.source : defaults.sink;
        std::stable_partition(listing.entries.begin(), listing.entries.end(),
                              [&wanted](const DeviceEntry& e) { return e.name == wanted; });
        return listing.entries;
    }

    // Lock held. The server's name of device `device` (empty for −1, the default), or false
    // when there is no such device.
    bool DeviceName(Direction direction, std::int32_t device, std::string& name) {
        name.clear();
        if (device == -1) {
            return true;
        }
        const std::vector<DeviceEntry> devices = Devices(direction);
        if (device < 0 || static_cast<std::size_t>(device) >= devices.size()) {
            return false;
        }
        name = devices[static_cast<std::size_t>(device)].name;
        return true;
    }

    // Lock held. Connects `stream` and waits until it is ready; false when it fails.
    bool WaitReady(pa_stream* stream) {
        if (lost) {
            return false;
        }
        const bool settled = WaitUntil(
            [stream] {
                const pa_stream_state_t state = pa_stream_get_state(stream);
                return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
            },
            kOperationTimeout);
        if (!settled) {
            Lose(kServerStopped);
        }
        return settled && pa_stream_get_state(stream) == PA_STREAM_READY;
    }

    // Lock held. Corks (or uncorks) the stream, optionally flushing it, and waits for both.
    bool CorkAndFlush(pa_stream* stream, bool cork, bool flush) {
        if (!Good()) {
            return false;
        }
        Success corked;
        Success flushed{1};
        pa_operation* corking = pa_stream_cork(stream, cork ? 1 : 0, OnStreamSuccess, &corked);
        pa_operation* flushing =
            flush ? pa_stream_flush(stream, OnStreamSuccess, &flushed) : nullptr;
        const bool corkDone = Finish(corking);
        const bool flushDone = !flush || Finish(flushing);
        return corkDone && flushDone && corked.value != 0 && flushed.value != 0;
    }
};

namespace {

using Connection = PulseBackend::Connection;

// Mainloop thread, lock held: the context's state changed.
void OnContextState(pa_context* context, void* data) {
    auto* connection = static_cast<Connection*>(data);
    pa_threaded_mainloop_signal(connection->loop, 0);
    const pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
        connection->Lose(kServerGone);
    }
}

// Mainloop thread, lock held: an open stream's state changed. With PA_STREAM_DONT_MOVE a
// stream whose device goes away is killed by the server instead of being moved.
void OnWatchedStreamState(pa_stream* stream, void* data) {
    auto* watch = static_cast<Connection::Watch*>(data);
    Connection& connection = *watch->connection;
    pa_threaded_mainloop_signal(connection.loop, 0);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state != PA_STREAM_FAILED && state != PA_STREAM_TERMINATED) {
        return;
    }
    const int error = pa_context_errno(connection.context);
    const pa_context_state_t contextState = pa_context_get_state(connection.context);
    std::string reason;
    if (contextState == PA_CONTEXT_FAILED || contextState == PA_CONTEXT_TERMINATED) {
        reason = kServerGone;
    } else if (error == PA_ERR_KILLED || error == PA_ERR_NOENTITY) {
        reason = "the device was removed";
    } else {
        reason = std::string("the stream failed: ") + pa_strerror(error);
    }
    connection.Report(*watch, reason);
}

// Mainloop thread, lock held: every kPingInterval, while streams are open, asks the server a
// small question; one left unanswered for kPingLimit means it stopped answering.
void OnWatchdog(pa_mainloop_api*, pa_time_event* event, const struct timeval*, void* data) {
    auto* connection = static_cast<Connection*>(data);
    const pa_usec_t now = pa_rtclock_now();
    if (connection->ping != nullptr &&
        pa_operation_get_state(connection->ping) != PA_OPERATION_RUNNING) {
        pa_operation_unref(connection->ping);
        connection->ping = nullptr;
    }
    if (!connection->lost && !connection->watches.empty()) {
        if (connection->ping != nullptr) {
            if (now - connection->pingSent >= kPingLimit) {
                pa_operation_cancel(connection->ping);
                pa_operation_unref(connection->ping);
                connection->ping = nullptr;
                connection->Lose(kServerStopped);
            }
        } else if (PA_CONTEXT_IS_GOOD(pa_context_get_state(connection->context))) {
            connection->ping =
                pa_context_get_server_info(connection->context, IgnoreServerInfo, nullptr);
            connection->pingSent = now;
        }
    }
    pa_context_rttime_restart(connection->context, event, now + kPingInterval);
}

// Lock held. Watches `stream` for failures from now until Unwatch.
void Watch(Connection& connection, Connection::Watch& watch, pa_stream* stream) {
    connection.watches.push_back(&watch);
    pa_stream_set_state_callback(stream, OnWatchedStreamState, &watch);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (!connection.Good() || state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
        connection.Report(watch, kServerGone);
    }
}

// Lock held.
void Unwatch(Connection& connection, Connection::Watch& watch) {
    auto& watches = connection.watches;
    watches.erase(std::remove(watches.begin(), watches.end(), &watch), watches.end());
}

// Lock held. Disconnects and drops a stream after clearing its callbacks, so that none runs
// once this returns.
void CloseStream(pa_stream* stream) {
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
}

// A sink as far as waking its clock goes.
struct SinkClock {
    bool found = false;
    std::uint32_t index = PA_INVALID_INDEX;
    bool hardware = false;
    bool suspended = false;
    pa_usec_t latency = 0;                      // what it has rendered ahead of now
    std::string master;                         // the sink a filter sink plays into; empty for none
    std::uint32_t monitorOf = PA_INVALID_INDEX; // (a source's answer) the sink it monitors
};

void OnSourceMonitorOf(pa_context*, const pa_source_info* info, int eol, void* data) {
    if (eol == 0 && info != nullptr) {
        static_cast<SinkClock*>(data)->monitorOf = info->monitor_of_sink;
    }
}

void OnSinkClock(pa_context*, const pa_sink_info* info, int eol, void* data) {
    if (eol == 0 && info != nullptr) {
        auto* clock = static_cast<SinkClock*>(data);
        clock->found = true;
        clock->index = info->index;
        clock->hardware = (info->flags & PA_SINK_HARDWARE) != 0;
        clock->suspended = info->state == PA_SINK_SUSPENDED;
        clock->latency = (info->flags & PA_SINK_LATENCY) != 0 ? info->latency : 0;
        const char* master = pa_proplist_gets(info->proplist, PA_PROP_DEVICE_MASTER_DEVICE);
        clock->master = master != nullptr ? master : "";
    }
}

// µs. A sink that has rendered more than this ahead once a capture stream on its monitor has
// asked for its small latency is asleep on the latency it had before.
constexpr pa_usec_t kSleepingSinkLatency = 100'000;
// Filter sinks (module-ladspa-sink and the like) stacked on the sink that keeps the time.
constexpr int kMostFilterSinks = 4;

// Lock held; `stream` is a capture stream that has just started. A sink whose clock is a timer
// (a null sink) renders as far ahead as its latency allows and sleeps on it; with nobody
// asking for less that is its largest latency (two seconds for a null sink). A capture stream
// on its monitor lowers the latency but does not wake it, so the first block would come only
// once the old latency has run out. Such a sink, when it has no hardware behind it and nobody
// suspended it, is suspended and resumed at once: a resumed sink starts its clock afresh at
// the latency asked for now. Its monitor loses nothing by it, and what it plays sounds nowhere.
void WakeMonitoredSink(Connection& connection, pa_stream* stream) {
    const std::uint32_t source = pa_stream_get_device_index(stream);
    if (source == PA_INVALID_INDEX || !connection.Good()) {
        return;
    }
    pa_context* context = connection.context;
    SinkClock clock;
    if (!connection.Finish(
            pa_context_get_source_info_by_index(context, source, OnSourceMonitorOf, &clock)) ||
        clock.monitorOf == PA_INVALID_INDEX) {
        return; // not a monitor
    }
    if (!connection.Finish(
            pa_context_get_sink_info_by_index(context, clock.monitorOf, OnSinkClock, &clock))) {
        return;
    }
    for (int filters = 0; filters < kMostFilterSinks && clock.found && !clock.master.empty();
         ++filters) {
        const std::string master = clock.master;
        clock = SinkClock{};
        if (!connection.Finish(
                pa_context_get_sink_info_by_name(context, master.c_str(), OnSinkClock, &clock))) {
            return;
        }
    }
    if (!clock.found || !clock.master.empty() || clock.hardware || clock.suspended ||
        clock.latency <= kSleepingSinkLatency) {
        return;
    }
    // The resume is asked for even when the suspend was not answered in time: the server
    // takes both in order, so a sink is never left suspended by us.
    pa_operation* suspend =
        pa_context_suspend_sink_by_index(context, clock.index, 1, nullptr, nullptr);
    pa_operation* resume =
        pa_context_suspend_sink_by_index(context, clock.index, 0, nullptr, nullptr);
    connection.Finish(suspend);
    connection.Finish(resume);
}

class PulseCapture final : public BackendCaptureStream {
public:
    // Lock held.
    PulseCapture(std::shared_ptr<Connection> connection, pa_stream* stream, CaptureSink& sink)
        : connection_(std::move(connection))
        , stream_(stream)
        , sink_(sink) {
        watch_.connection = connection_.get();
        watch_.report = sink.FailureReport();
        pa_stream_set_read_callback(stream_, OnRead, this);
        Watch(*connection_, watch_, stream_);
    }
    ~PulseCapture() override {
        const MainloopLock lock(connection_->loop);
        running_ = false;
        Unwatch(*connection_, watch_);
        CloseStream(stream_);
    }
    PulseCapture(const PulseCapture&) = delete;
    PulseCapture& operator=(const PulseCapture&) = delete;

    // GUI thread.
    AudioResult Start() override {
        const MainloopLock lock(connection_->loop);
        running_ = true;
        if (!connection_->CorkAndFlush(stream_, false, false)) {
            return AudioResult::Error;
        }
        WakeMonitoredSink(*connection_, stream_);
        return AudioResult::Ok;
    }

    // GUI thread. Corks and flushes and waits for both; nothing is delivered afterwards.
    void Reset() override {
        const MainloopLock lock(connection_->loop);
        running_ = false;
        connection_->CorkAndFlush(stream_, true, true);
    }

private:
    // Mainloop thread, lock held: copies what the server has into the queued blocks.
    static void OnRead(pa_stream* stream, std::size_t, void* data) {
        auto* self = static_cast<PulseCapture*>(data);
        for (;;) {
            const void* bytes = nullptr;
            std::size_t length = 0;
            if (pa_stream_peek(stream, &bytes, &length) < 0 || length == 0) {
                return; // an error, or nothing more to read
            }
            if (self->running_) {
                self->sink_.Deliver(bytes, length); // null bytes: a hole, written as silence
            }
            pa_stream_drop(stream);
        }
    }

    std::shared_ptr<Connection> connection_;
    pa_stream* stream_;
    CaptureSink& sink_;
    Connection::Watch watch_;
    bool running_ = false; // under the mainloop lock
};

class PulsePlayback final : public BackendPlaybackStream {
public:
    // Lock held.
    // `frameBytes`: the bytes of one frame of the stream's sample format.
    PulsePlayback(std::shared_ptr<Connection> connection, pa_stream* stream, LoopSource& player,
                  std::size_t frameBytes)
        : connection_(std::move(connection))
        , stream_(stream)
        , player_(player)
        , frameBytes_(frameBytes) {
        watch_.connection = connection_.get();
        watch_.report = player.FailureReport();
        pa_stream_set_write_callback(stream_, OnWrite, this);
        Watch(*connection_, watch_, stream_);
    }
    ~PulsePlayback() override {
        const MainloopLock lock(connection_->loop);
        Unwatch(*connection_, watch_);
        CloseStream(stream_);
    }
    PulsePlayback(const PulsePlayback&) = delete;
    PulsePlayback& operator=(const PulsePlayback&) = delete;

    // GUI thread. Plays the (just armed) loop. The tone is written first and the stream then
    // uncorked: the server rewinds what it has already rendered ahead and the tone sounds at
    // once. A sink's monitor has handed that rendered audio out already, though, and loses
    // the start of the play (up to a block). So a finished signal, which is measured, starts
    // the stream on silence first and is written from the point the server renders next: it
    // comes a block later, whole.
    AudioResult Play() override {
        const MainloopLock lock(connection_->loop);
        if (!connection_->Good()) {
            return AudioResult::Error;
        }
        if (!running_ && player_.WholeStart()) {
            if (!connection_->CorkAndFlush(stream_, false, false)) {
                return AudioResult::Error;
            }
            running_ = true;
        }
        const std::size_t writable = pa_stream_writable_size(stream_);
        if (writable == static_cast<std::size_t>(-1)) {
            return AudioResult::Error;
        }
        Fill(writable);
        if (!running_) {
            running_ = true;
            if (!connection_->CorkAndFlush(stream_, false, false)) {
                running_ = false;
                return AudioResult::Error;
            }
        }
        return AudioResult::Ok;
    }

    // GUI thread. The loop player is already disarmed: cork, flush, wait for both.
    void Stop() override {
        const MainloopLock lock(connection_->loop);
        running_ = false;
        atReadIndex_ = true;
        connection_->CorkAndFlush(stream_, true, true);
    }

private:
    // Mainloop thread, lock held: the server asks for `bytes` more bytes. Nothing is written
    // to a stopped stream: the next play writes its start where it belongs.
    static void OnWrite(pa_stream*, std::size_t bytes, void* data) {
        auto* self = static_cast<PulsePlayback*>(data);
        if (self->running_) {
            self->Fill(bytes);
        }
    }

    // Lock held. Writes up to `bytes` bytes of the loop; writes nothing once the loop ends
    // (the server then plays silence). The stream has no pre-buffer, so it plays whatever it
    // holds at once, however short, and runs on silence when it holds nothing: the first
    // write of a play goes where the server reads next, each later one after the last.
    void Fill(std::size_t bytes) {
        while (bytes >= frameBytes_) {
            void* buffer = nullptr;
            std::size_t size = bytes;
            if (pa_stream_begin_write(stream_, &buffer, &size) < 0 || buffer == nullptr) {
                return;
            }
            std::size_t want = std::min(size, bytes);
            want -= want % frameBytes_;
            const std::size_t got = want == 0 ? 0 : player_.Read(buffer, want);
            if (got == 0) {
                pa_stream_cancel_write(stream_);
                atReadIndex_ = true; // the play has ended: the next one starts afresh
                return;
            }
            const pa_seek_mode_t seek = atReadIndex_ ? PA_SEEK_RELATIVE_ON_READ : PA_SEEK_RELATIVE;
            if (pa_stream_write(stream_, buffer, got, nullptr, 0, seek) < 0) {
                return;
            }
            atReadIndex_ = false;
            bytes -= got;
            if (got < want) {
                atReadIndex_ = true; // the last play ended inside this piece
                return;
            }
        }
    }

    std::shared_ptr<Connection> connection_;
    pa_stream* stream_;
    LoopSource& player_;
    const std::size_t frameBytes_;
    Connection::Watch watch_;
    // Under the lock:
    bool running_ = false;    // uncorked: the server plays what is written, or silence
    bool atReadIndex_ = true; // the next write starts a play
};

} // namespace

std::string PulseSoundSystem(std::string_view serverName, std::string_view serverVersion) {
    std::string text = "PulseAudio";
    if (!serverVersion.empty()) {
        text += " ";
        text += serverVersion;
    }
    constexpr std::string_view kOnPipeWire = "on PipeWire ";
    if (const auto at = serverName.find(kOnPipeWire); at != std::string_view::npos) {
        std::string_view version = serverName.substr(at + kOnPipeWire.size());
        version = version.substr(0, version.find(')'));
        text += " on PipeWire ";
        text += version;
    }
    return text;
}

std::unique_ptr<PulseBackend> PulseBackend::Connect(std::chrono::milliseconds timeout,
                                                    std::chrono::milliseconds playbackBuffer,
                                                    const std::string& server) {
    auto connection = std::make_shared<Connection>();
    connection->loop = pa_threaded_mainloop_new();
    if (connection->loop == nullptr) {
        return nullptr;
    }
    connection->context = pa_context_new(pa_threaded_mainloop_get_api(connection->loop), "Sonivel");
    if (connection->context == nullptr) {
        return nullptr;
    }
    pa_context_set_state_callback(connection->context, OnContextState, connection.get());
    if (pa_threaded_mainloop_start(connection->loop) < 0) {
        return nullptr;
    }
    connection->started = true;
    bool ready = false;
    {
        const MainloopLock lock(connection->loop);
        if (pa_context_connect(connection->context, server.empty() ? nullptr : server.c_str(),
                               PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
            pa_context* context = connection->context;
            connection->WaitUntil(
                [context] {
                    const pa_context_state_t state = pa_context_get_state(context);
                    return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
                },
                static_cast<pa_usec_t>(timeout.count()) * 1000u);
            ready = pa_context_get_state(context) == PA_CONTEXT_READY;
        }
        if (ready) {
            ready = connection->Finish(pa_context_get_server_info(
                connection->context, OnServerIdentity, &connection->server));
        }
        if (ready) {
            connection->watchdog =
                pa_context_rttime_new(connection->context, pa_rtclock_now() + kPingInterval,
                                      OnWatchdog, connection.get());
        }
    }
    if (!ready) {
        return nullptr; // the connection is torn down here, outside the lock
    }
    return std::unique_ptr<PulseBackend>(new PulseBackend(std::move(connection), playbackBuffer));
}

PulseBackend::PulseBackend(std::shared_ptr<Connection> connection,
                           std::chrono::milliseconds playbackBuffer)
    : connection_(std::move(connection))
    , playbackBuffer_(playbackBuffer) {}

PulseBackend::~PulseBackend() = default;

std::vector<DeviceInfo> PulseBackend::Devices(Direction direction) {
    const MainloopLock lock(connection_->loop);
    std::vector<DeviceInfo> devices;
    for (const DeviceEntry& entry : connection_->Devices(direction)) {
        devices.push_back({entry.description.empty() ? entry.name : entry.description, entry.name});
    }
    return devices;
}

std::vector<std::string> PulseBackend::DeviceNames(Direction direction) {
    std::vector<std::string> names;
    for (DeviceInfo& device : Devices(direction)) {
        names.push_back(std::move(device.name));
    }
    return names;
}

std::string PulseBackend::SoundSystem() const {
    return PulseSoundSystem(connection_->server.name, connection_->server.version);
}

bool PulseBackend::Alive() const {
    const MainloopLock lock(connection_->loop);
    return connection_->Good();
}

namespace {

// Under the mainloop lock: a new, unconnected stereo stream at the rate, and the server's
// name of the device it is for (empty: the server's default). Null, with `result` set, when
// the device is unknown or the stream cannot be made.
pa_stream* NewDeviceStream(PulseBackend::Connection& connection, Direction direction,
                           std::int32_t device, std::int32_t rate, SampleFormat sample,
                           const char* streamName, std::string& deviceName, AudioResult& result) {
    if (!connection.DeviceName(direction, device, deviceName)) {
        result = AudioResult::BadDevice;
        return nullptr;
    }
    const pa_sample_spec spec = StreamSpec(rate, sample);
    pa_channel_map map;
    pa_channel_map_init_stereo(&map);
    pa_stream* stream = pa_stream_new(connection.context, streamName, &spec, &map);
    if (stream == nullptr) {
        result = AudioResult::Allocated;
        return nullptr;
    }
    pa_stream_set_state_callback(stream, SignalFromStream, connection.loop);
    return stream;
}

// Every buffer attribute left for the server to choose.
pa_buffer_attr ServerChosenBufferAttr() {
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(-1);
    return attr;
}

} // namespace

namespace {

struct ConditionQuery {
    bool found = false;
    DeviceCondition condition;
};

void KeepCondition(ConditionQuery& query, const pa_sample_spec& spec, const pa_cvolume& volume,
                   int mute) {
    query.found = true;
    query.condition.Rate = static_cast<std::int32_t>(spec.rate);
    query.condition.ChannelVolume.assign(volume.values, volume.values + volume.channels);
    query.condition.NormalVolume = PA_VOLUME_NORM;
    query.condition.Muted = mute != 0;
}

void OnSourceCondition(pa_context*, const pa_source_info* info, int eol, void* data) {
    if (eol == 0 && info != nullptr) {
        KeepCondition(*static_cast<ConditionQuery*>(data), info->sample_spec, info->volume,
                      info->mute);
    }
}

void OnSinkCondition(pa_context*, const pa_sink_info* info, int eol, void* data) {
    if (eol == 0 && info != nullptr) {
        KeepCondition(*static_cast<ConditionQuery*>(data), info->sample_spec, info->volume,
                      info->mute);
    }
}

void OnContextSuccess(pa_context*, int success, void* data) {
    auto* answer = static_cast<Success*>(data);
    answer->value = success;
    if (answer->changes != nullptr) {
        answer->changes->answered = true;
    }
}

// Mainloop thread, lock held: news of a change to a sink input or source output.
void OnStreamChange(pa_context*, pa_subscription_event_type_t type, std::uint32_t index,
                    void* data) {
    auto* changes = static_cast<StreamChanges*>(data);
    if (changes != nullptr && changes->answered && index == changes->stream &&
        (type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == changes->facility) {
        changes->seen = true;
        pa_threaded_mainloop_signal(changes->loop, 0);
    }
}

// A stream's volume and mute as the server has them.
struct StreamState {
    bool found = false;
    pa_cvolume volume{};
    int mute = 0;
};

// A sink input's or a source output's answer (both carry the volume and mute alike).
template <class Info>
void OnStreamState(pa_context*, const Info* info, int eol, void* data) {
    if (eol == 0 && info != nullptr) {
        auto* state = static_cast<StreamState*>(data);
        state->found = true;
        state->volume = info->volume;
        state->mute = info->mute;
    }
}

// The device a stream list is filtered by, and this connection's own streams on it.
struct StreamListing {
    std::uint32_t client = PA_INVALID_INDEX; // this connection's client
    std::uint32_t device = PA_INVALID_INDEX; // the sink's or source's index
    std::vector<StreamCondition> streams;
};

void OnSinkIndex(pa_context*, const pa_sink_info* info, int eol, void* data) {
    if (eol == 0 && info != nullptr) {
        static_cast<StreamListing*>(data)->device = info->index;
    }
}

void OnSourceIndex(pa_context*, const pa_source_info* info, int eol, void* data) {
    if (eol == 0 && info != nullptr) {
        static_cast<StreamListing*>(data)->device = info->index;
    }
}

// Keeps a stream of the list's client on the list's device, when it has a volume at all (a
// passthrough stream has none).
void KeepStream(StreamListing& listing, std::uint32_t index, std::uint32_t client,
                std::uint32_t device, int hasVolume, const pa_sample_spec& spec,
                const pa_cvolume& volume, int mute) {
    if (client != listing.client || device != listing.device || hasVolume == 0) {
        return;
    }
    ConditionQuery query;
    KeepCondition(query, spec, volume, mute);
    listing.streams.push_back({index, query.condition});
}

void OnSinkInputCondition(pa_context*, const pa_sink_input_info* info, int eol, void* data) {
    if (eol == 0 && info != nullptr) {
        KeepStream(*static_cast<StreamListing*>(data), info->index, info->client, info->sink,
                   info->has_volume, info->sample_spec, info->volume, info->mute);
    }
}

void OnSourceOutputCondition(pa_context*, const pa_source_output_info* info, int eol, void* data) {
    if (eol == 0 && info != nullptr) {
        KeepStream(*static_cast<StreamListing*>(data), info->index, info->client, info->source,
                   info->has_volume, info->sample_spec, info->volume, info->mute);
    }
}

// The channel volumes as the server takes them; false when there are none or too many.
bool VolumeOf(const DeviceCondition& condition, pa_cvolume& volume) {
    if (condition.ChannelVolume.empty() || condition.ChannelVolume.size() > PA_CHANNELS_MAX) {
        return false;
    }
    pa_cvolume_init(&volume);
    volume.channels = static_cast<std::uint8_t>(condition.ChannelVolume.size());
    for (std::size_t c = 0; c < condition.ChannelVolume.size(); ++c) {
        volume.values[c] = condition.ChannelVolume[c];
    }
    return pa_cvolume_valid(&volume) != 0;
}

} // namespace

std::optional<DeviceCondition> PulseBackend::Condition(Direction direction, std::int32_t device) {
    const MainloopLock lock(connection_->loop);
    std::string name;
    if (!connection_->Good() || !connection_->DeviceName(direction, device, name)) {
        return std::nullopt;
    }
    ConditionQuery query;
    pa_context* context = connection_->context;
    const char* which = name.empty() ? nullptr : name.c_str();
    const bool asked =
        direction == Direction::Capture
            ? connection_->Finish(pa_context_get_source_info_by_name(
                  context, which != nullptr ? which : "@DEFAULT_SOURCE@", OnSourceCondition,
                  &query))
            : connection_->Finish(pa_context_get_sink_info_by_name(
                  context, which != nullptr ? which : "@DEFAULT_SINK@", OnSinkCondition, &query));
    if (!asked || !query.found) {
        return std::nullopt;
    }
    return query.condition;
}

bool PulseBackend::SetCondition(Direction direction, std::int32_t device,
                                const DeviceCondition& condition) {
    const MainloopLock lock(connection_->loop);
    std::string name;
    pa_cvolume volume;
    if (!connection_->Good() || !connection_->DeviceName(direction, device, name) ||
        !VolumeOf(condition, volume)) {
        return false;
    }
    if (name.empty()) {
        name = direction == Direction::Capture ? "@DEFAULT_SOURCE@" : "@DEFAULT_SINK@";
    }
    pa_context* context = connection_->context;
    const int mute = condition.Muted ? 1 : 0;
    // Done only when the server says so: a device that went or refuses the change is not set.
    Success volumeSet;
    Success muteSet;
    const bool done = direction == Direction::Capture
                          ? connection_->Finish(pa_context_set_source_volume_by_name(
                                context, name.c_str(), &volume, OnContextSuccess, &volumeSet)) &&
                                connection_->Finish(pa_context_set_source_mute_by_name(
                                    context, name.c_str(), mute, OnContextSuccess, &muteSet))
                          : connection_->Finish(pa_context_set_sink_volume_by_name(
                                context, name.c_str(), &volume, OnContextSuccess, &volumeSet)) &&
                                connection_->Finish(pa_context_set_sink_mute_by_name(
                                    context, name.c_str(), mute, OnContextSuccess, &muteSet));
    return done && volumeSet.value != 0 && muteSet.value != 0;
}

std::vector<StreamCondition> PulseBackend::StreamConditions(Direction direction,
                                                            std::int32_t device) {
    const MainloopLock lock(connection_->loop);
    std::string name;
    if (!connection_->Good() || !connection_->DeviceName(direction, device, name)) {
        return {};
    }
    const bool capture = direction == Direction::Capture;
    if (name.empty()) {
        name = capture ? "@DEFAULT_SOURCE@" : "@DEFAULT_SINK@";
    }
    pa_context* context = connection_->context;
    StreamListing listing;
    listing.client = pa_context_get_index(context);
    const bool found = capture ? connection_->Finish(pa_context_get_source_info_by_name(
                                     context, name.c_str(), OnSourceIndex, &listing))
                               : connection_->Finish(pa_context_get_sink_info_by_name(
                                     context, name.c_str(), OnSinkIndex, &listing));
    if (!found || listing.client == PA_INVALID_INDEX || listing.device == PA_INVALID_INDEX) {
        return {};
    }
    const bool listed = capture ? connection_->Finish(pa_context_get_source_output_info_list(
                                      context, OnSourceOutputCondition, &listing))
                                : connection_->Finish(pa_context_get_sink_input_info_list(
                                      context, OnSinkInputCondition, &listing));
    return listed ? listing.streams : std::vector<StreamCondition>{};
}

bool PulseBackend::SetStreamCondition(Direction direction, std::uint32_t stream,
                                      const DeviceCondition& condition) {
    const MainloopLock lock(connection_->loop);
    pa_cvolume volume;
    if (!connection_->Good() || !VolumeOf(condition, volume)) {
        return false;
    }
    pa_context* context = connection_->context;
    const bool capture = direction == Direction::Capture;
    const int mute = condition.Muted ? 1 : 0;
    // What the stream is at now: only a set that changes something makes the server announce
    // a change.
    StreamState now;
    if (!connection_->Finish(
            capture ? pa_context_get_source_output_info(context, stream,
                                                        OnStreamState<pa_source_output_info>, &now)
                    : pa_context_get_sink_input_info(context, stream,
                                                     OnStreamState<pa_sink_input_info>, &now)) ||
        !now.found) {
        return false;
    }
    // The server tells its modules (module-stream-restore keeps the volume a program's next
    // stream starts at) of a change a little later than it answers the set, and forgets the
    // news when the stream closes first. Its announcements go to every module and every
    // listening client in one pass, before anything reaches a client: so a change announced
    // to us after the answer to our last set has been seen by the modules too, and the stream
    // may close.
    StreamChanges changes;
    changes.loop = connection_->loop;
    changes.facility =
        capture ? PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT : PA_SUBSCRIPTION_EVENT_SINK_INPUT;
    changes.stream = stream;
    pa_context_set_subscribe_callback(context, OnStreamChange, &changes);
    Success listening;
    const bool subscribed =
        connection_->Finish(pa_context_subscribe(
            context, capture ? PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT : PA_SUBSCRIPTION_MASK_SINK_INPUT,
            OnContextSuccess, &listening)) &&
        listening.value != 0;
    const bool volumeChanges = pa_cvolume_equal(&volume, &now.volume) == 0;
    const bool muteChanges = mute != now.mute;
    Success volumeSet;
    Success muteSet;
    // The answer to the last set that changes something starts the watch for its news.
    volumeSet.changes = volumeChanges && !muteChanges ? &changes : nullptr;
    muteSet.changes = muteChanges ? &changes : nullptr;
    const bool done = capture ? connection_->Finish(pa_context_set_source_output_volume(
                                    context, stream, &volume, OnContextSuccess, &volumeSet)) &&
                                    connection_->Finish(pa_context_set_source_output_mute(
                                        context, stream, mute, OnContextSuccess, &muteSet))
                              : connection_->Finish(pa_context_set_sink_input_volume(
                                    context, stream, &volume, OnContextSuccess, &volumeSet)) &&
                                    connection_->Finish(pa_context_set_sink_input_mute(
                                        context, stream, mute, OnContextSuccess, &muteSet));
    const bool set = done && volumeSet.value != 0 && muteSet.value != 0;
    if (set && subscribed && (volumeChanges || muteChanges)) {
        // Bounded: a server that does not announce it in time leaves the set done all the same.
        connection_->WaitUntil([&changes] { return changes.seen; }, kOperationTimeout);
    }
    pa_context_set_subscribe_callback(context, nullptr, nullptr);
    if (subscribed) {
        connection_->Finish(
            pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_NULL, nullptr, nullptr));
    }
    return set;
}

AudioResult PulseBackend::QueryFormat(Direction direction, std::int32_t device, std::int32_t rate,
                                      SampleFormat sample) {
    const MainloopLock lock(connection_->loop);
    if (!connection_->Good()) {
        return AudioResult::NotEnabled;
    }
    std::string name;
    if (!connection_->DeviceName(direction, device, name)) {
        return AudioResult::BadDevice;
    }
    if (rate <= 0) {
        return AudioResult::BadFormat;
    }
    const pa_sample_spec spec = StreamSpec(rate, sample);
    return pa_sample_spec_valid(&spec) != 0 ? AudioResult::Ok : AudioResult::BadFormat;
}

std::unique_ptr<BackendCaptureStream>
PulseBackend::OpenCapture(std::int32_t device, std::int32_t rate, SampleFormat sample,
                          std::size_t blockBytes, CaptureSink& sink, AudioResult& result) {
    result = QueryFormat(Direction::Capture, device, rate, sample);
    if (result != AudioResult::Ok) {
        return nullptr;
    }
    const MainloopLock lock(connection_->loop);
    std::string name;
    pa_stream* stream = NewDeviceStream(*connection_, Direction::Capture, device, rate, sample,
                                        "Sonivel capture", name, result);
    if (stream == nullptr) {
        return nullptr;
    }
    pa_buffer_attr attr = ServerChosenBufferAttr();
    attr.fragsize = static_cast<std::uint32_t>(blockBytes);
    // DONT_MOVE: a stream whose device goes away fails (and is reported) instead of moving
    // to another device behind the user's back.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY |
                                                      PA_STREAM_START_CORKED | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream, name.empty() ? nullptr : name.c_str(), &attr, flags) < 0 ||
        !connection_->WaitReady(stream)) {
        CloseStream(stream);
        result = AudioResult::Allocated;
        return nullptr;
    }
    result = AudioResult::Ok;
    return std::make_unique<PulseCapture>(connection_, stream, sink);
}

std::unique_ptr<BackendPlaybackStream>
PulseBackend::OpenPlayback(std::int32_t device, std::int32_t rate, SampleFormat sample,
                           LoopSource& player, AudioResult& result) {
    result = QueryFormat(Direction::Playback, device, rate, sample);
    if (result != AudioResult::Ok) {
        return nullptr;
    }
    const MainloopLock lock(connection_->loop);
    std::string name;
    pa_stream* stream = NewDeviceStream(*connection_, Direction::Playback, device, rate, sample,
                                        "Sonivel playback", name, result);
    if (stream == nullptr) {
        return nullptr;
    }
    const pa_sample_spec spec = StreamSpec(rate, sample);
    pa_buffer_attr attr = ServerChosenBufferAttr();
    const auto bufferUsec =
        static_cast<pa_usec_t>(std::max<std::int64_t>(playbackBuffer_.count(), 1)) * 1000u;
    attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(bufferUsec, &spec));
    // No pre-buffer: the server would hold a play back until its buffer holds as much as the
    // whole buffer, and a shorter play-once would never sound. The stream is started and
    // stopped by hand (corked while stopped); when it runs dry it plays silence, and a write
    // that comes too late for its place is dropped by the server rather than shifting the
    // rest of the play in time.
    attr.prebuf = 0;
    const auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_playback(stream, name.empty() ? nullptr : name.c_str(), &attr, flags,
                                   nullptr, nullptr) < 0 ||
        !connection_->WaitReady(stream)) {
        CloseStream(stream);
        result = AudioResult::Allocated;
        return nullptr;
    }
    result = AudioResult::Ok;
    return std::make_unique<PulsePlayback>(connection_, stream, player,
                                           static_cast<std::size_t>(FrameBytes(sample)));
}

} // namespace sonivel
