#pragma once
// The ALSA backend, for machines with no sound server: one thread per stream, devices opened
// non-blocking (a busy device fails to open instead of hanging), 16-bit little-endian stereo
// at exactly the stream's rate (ALSA's resampling off).
//
// A device can stand for a sound server (the "pulse" PCM, or "default" routed to it), and a
// stopped server makes ALSA wait inside the call for ever. So every call the GUI thread makes
// (device lists, format query, open, start, stop, close) waits at most about 200 ms: the work
// runs on a thread of its own, and past the bound that thread is left to finish alone (it
// then cleans up after itself) while the caller fails. Until it has finished the backend is
// not Alive, and every call fails at once instead of starting another such thread.

#include "audio/backend.hpp"

#include <memory>
#include <string>
#include <vector>

namespace sonivel {

class AlsaBackend final : public Backend {
public:
    struct Device {
        std::string pcm;  // the name ALSA opens, e.g. "plughw:0,0" or "pulse"
        std::string name; // the name the lists show
        std::string id;   // the stable identity ("hw:CARD=PCH,DEV=0"); empty: the pcm name
    };

    // GUI thread. The devices of the sound cards, found through the control interface and
    // opened as "plughw:CARD,DEVICE", then the extra devices of the direction in the order
    // given. Device −1 is the "default" PCM.
    explicit AlsaBackend(std::vector<Device> extraCapture = {},
                         std::vector<Device> extraPlayback = {});

    std::string Name() const override { return "ALSA"; }
    // While an earlier call or stream command that ran past its bound is still going on
    // (a device that stopped answering): the lists of the last answer, and nothing opens.
    std::vector<std::string> DeviceNames(Direction direction) override;
    // The same, with "hw:CARD=id,DEV=n" (the card's id, stable across reboots and plug
    // order) as the identity of a card's device and the pcm name of an extra device.
    std::vector<DeviceInfo> Devices(Direction direction) override;
    // False while a call or stream command that ran past its bound is still going on.
    bool Alive() const override;
    // Tests the hardware parameters on the device, which is closed again at once.
    AudioResult QueryFormat(Direction direction, std::int32_t device, std::int32_t rate,
                            SampleFormat sample) override;
    std::unique_ptr<BackendCaptureStream> OpenCapture(std::int32_t device, std::int32_t rate,
                                                      SampleFormat sample, std::size_t blockBytes,
                                                      CaptureSink& sink,
                                                      AudioResult& result) override;
    std::unique_ptr<BackendPlaybackStream> OpenPlayback(std::int32_t device, std::int32_t rate,
                                                        SampleFormat sample, LoopSource& player,
                                                        AudioResult& result) override;

    // The sound cards' devices of one direction (any thread; no time bound).
    static std::vector<Device> CardDevices(Direction direction);

    // What the backend and its streams share: the calls still going on past their bound.
    struct Gate;

private:
    std::vector<Device> AllDevices(Direction direction);
    bool PcmName(Direction direction, std::int32_t device, std::string& pcm);

    std::vector<Device> extraCapture_;
    std::vector<Device> extraPlayback_;
    std::shared_ptr<Gate> gate_;
    // The card devices of the last answer, per direction (capture, playback).
    std::vector<Device> lastCards_[2];
};

} // namespace sonivel
