/*
 * Drives a measurement run over live streams: each captured block goes to the run object, and the
 * command it answers with becomes a tone, a sweep or silence. RunStepped and RunSweep share one
 * path: Open creates the session, ReleaseOnExit closes it on leaving, and Drive pumps blocks until
 * the run is done. Both the session pointer and the stop flag are written under lock_, because
 * Stop may come from another thread. The flag is not cleared here, so once stopped, a runner ends
 * later runs at Open.
 */
#include "audio/response_runner.hpp"

#include "measure/levels.hpp"

#include <exception>
#include <utility>
#include <vector>

namespace sonivel {

namespace {

using Clock = Mailbox::Clock;

} // namespace

ResponseRunner::ResponseRunner(AudioSystem& audio, ResponseRunSetup setup, Mailbox* mailbox)
    : audio_(audio)
    , setup_(std::move(setup))
    , mailbox_(mailbox) {}

void ResponseRunner::Stop() {
    const std::lock_guard<std::mutex> guard(lock_);
    stopRequested_ = true;
    // Before Open has stored a session, or after Release has taken it, the flag alone carries the
    // stop.
    if (session_) {
        session_->Stop();
    }
}

SampleFormat ResponseRunner::SteppedFormat() const {
    return MeasuringSampleFormat(audio_, setup_.input.index, setup_.output.index, setup_.rate);
}

bool ResponseRunner::Open(SampleFormat sample) {
    {
        const std::lock_guard<std::mutex> guard(lock_);
        if (stopRequested_) {
            return false;
        }
    }
    // Opening may wait on the sound system: not under the lock, so a stop meanwhile is quick.
    std::unique_ptr<MeasureSession> session =
        mailbox_ != nullptr ? std::make_unique<MeasureSession>(audio_, setup_.input, setup_.output,
                                                               setup_.rate, sample, *mailbox_)
                            : std::make_unique<MeasureSession>(audio_, setup_.input, setup_.output,
                                                               setup_.rate, sample);
    // A Stop that came during the opening found no session to act on, so the flag is read again
    // once the session is stored.
    const std::lock_guard<std::mutex> guard(lock_);
    session_ = std::move(session);
    if (stopRequested_) {
        session_->Stop(); // the first wait for a block ends the run, stopped
    }
    // True even after a late stop: the session exists, and Drive then ends the run through its
    // cancel path.
    return true;
}

void ResponseRunner::Release() {
    std::unique_ptr<MeasureSession> session;
    {
        const std::lock_guard<std::mutex> guard(lock_);
        // Only the pointer is moved under the lock; the streams close after this block, so a
        // concurrent Stop need not wait for them.
        session = std::move(session_);
    }
    // Closes both streams, the output first.
}

namespace {

// Runs `run` over `session` until it is done: `apply` carries out each command, `feed` hands
// a block to the run. A stop or a stream's failure cancels the run; anything else thrown is
// thrown on once the streams are closed.
template <class Run, class Apply, class Feed>
void Drive(MeasureSession& session, Run& run, const Apply& apply, const Feed& feed,
           ResponseRunEnd& end) {
    try {
        // Inside the try, so a device failure on the first command also cancels the run.
        apply(run.Start());
        while (!run.Done()) {
            session.Pump(Clock::time_point::max(), [&](const float* frames, std::int32_t count) {
                // If one pump hands over several blocks, those after the block that ended the run
                // are dropped.
                if (!run.Done()) {
                    feed(frames, count);
                }
            });
        }
    } catch (const MeasureStopped&) {
        apply(run.Cancel());
        end.stopped = true;
    } catch (const DeviceError& error) {
        apply(run.Cancel());
        end.failure = error.what();
    }
}

} // namespace

ResponseRunEnd ResponseRunner::RunStepped(ResponseRun& run,
                                          const std::function<void(const ResponseRun&)>& progress) {
    ResponseRunEnd end;
    end.sample = SteppedFormat();
    if (!Open(end.sample)) {
        // No session was stored, so there is no output to silence and the returned command is not
        // applied.
        run.Cancel();
        end.stopped = true;
        return end;
    }
    // Declared before the references and lambdas that use the session, so it is destroyed after
    // them. The unlocked reads of session_ below rely on only the run's own thread replacing it.
    const ReleaseOnExit release{*this};
    ToneSession& output = session_->Output();
    // A copy that keeps the calibration and mutes between steps while setup_ stays unchanged for
    // another run.
    ToneSession::Tone tone = setup_.tone;
    const auto apply = [&](const ResponseAction& action) {
        switch (action.Command) {
        case ResponseCommand::Play:
            tone.frequency = action.Frequency;
            tone.level = action.Level;
            output.Play(tone);
            break;
        case ResponseCommand::Silence:
        case ResponseCommand::Finished:
        case ResponseCommand::Cancelled:
        case ResponseCommand::Failed:
            output.Silence();
            break;
        // Leaves the output as it is, so the current tone goes on across blocks.
        case ResponseCommand::None:
            break;
        }
    };
    Drive(
        *session_, run, apply,
        [&](const float* frames, std::int32_t count) {
            apply(run.OnBlock(
                MeasureFloatBlock(frames, count, setup_.calFactorLeft, setup_.calFactorRight)));
            if (progress) {
                progress(run);
            }
        },
        end);
    return end;
}

ResponseRunEnd ResponseRunner::RunSweep(SweepRun& run,
                                        const std::function<void(const SweepRun&)>& progress) {
    ResponseRunEnd end;
    // The feed below converts floats back to 16-bit samples and relies on this format.
    end.sample = SampleFormat::S16;
    if (!Open(end.sample)) {
        run.Cancel();
        end.stopped = true;
        return end;
    }
    const ReleaseOnExit release{*this};
    ToneSession& output = session_->Output();
    const auto apply = [&](SweepCommand command) {
        switch (command) {
        case SweepCommand::Play: {
            // The sweep on both channels, but a muted one.
            const std::vector<std::int16_t>& sweep = run.Samples();
            std::vector<std::int16_t> interleaved(2 * sweep.size(), 0);
            for (std::size_t i = 0; i < sweep.size(); ++i) {
                // With the left muted, samples a, b become 0, a, 0, b.
                interleaved[2 * i] = setup_.tone.muteLeft ? std::int16_t{0} : sweep[i];
                interleaved[2 * i + 1] = setup_.tone.muteRight ? std::int16_t{0} : sweep[i];
            }
            output.PlayOnceStereo(interleaved);
            break;
        }
        case SweepCommand::Silence:
        case SweepCommand::Finished:
        case SweepCommand::Cancelled:
        case SweepCommand::Failed:
            output.Silence();
            break;
        case SweepCommand::None:
            break;
        }
    };
    std::vector<std::int16_t> samples;
    CaptureSession& capture = session_->Capture();
    std::int64_t captured = 0;  // frames the capture handed over
    std::int64_t playedAt = -1; // ... when the sweep was played
    bool placed = false;        // the sound system told where its first frame went out
    Drive(
        *session_, run, apply,
        [&](const float* frames, std::int32_t count) {
            // 16-bit streams: each float is a 16-bit sample / 32768, exactly.
            samples.resize(2 * static_cast<std::size_t>(count));
            for (std::size_t i = 0; i < samples.size(); ++i) {
                // For example, 0.5 gives 16384 and -1.0 gives -32768.
                samples[i] = static_cast<std::int16_t>(frames[i] * 32768.0f);
            }
            captured += count;
            // Asked again on each block after the sweep was played, until the capture gives an
            // answer, and before OnBlock so the run knows the position first.
            if (playedAt >= 0 && !placed) {
                if (const auto frame = capture.FrameOfPlayStart(output)) {
                    // Passed relative to the play command: frame 10080 with playedAt 9600 gives
                    // 480.
                    run.PlayBegan(*frame - playedAt);
                    placed = true;
                }
            }
            const SweepCommand command = run.OnBlock(samples.data(), count);
            if (command == SweepCommand::Play) {
                // captured already includes this block, so the origin is the block's end: a Play
                // answered to the third block of 4800 frames sets 14400.
                playedAt = captured;
            }
            apply(command);
            if (progress) {
                progress(run);
            }
        },
        end);
    return end;
}

} // namespace sonivel
