#pragma once
// The ALSA backend, for machines with no sound server: one thread per stream, devices opened
// non-blocking (a busy device fails to open instead of hanging), 16-bit little-endian stereo
// at exactly the stream's rate (ALSA's resampling off).

#include "audio/backend.hpp"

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
    std::vector<std::string> DeviceNames(Direction direction) override;
    // The same, with "hw:CARD=id,DEV=n" (the card's id, stable across reboots and plug
    // order) as the identity of a card's device and the pcm name of an extra device.
    std::vector<DeviceInfo> Devices(Direction direction) override;
    // Tests the hardware parameters on the device, which is closed again at once.
    AudioResult QueryFormat(Direction direction, std::int32_t device, std::int32_t rate) override;
    std::unique_ptr<BackendCaptureStream> OpenCapture(std::int32_t device, std::int32_t rate,
                                                      std::size_t blockBytes, CaptureSink& sink,
                                                      AudioResult& result) override;
    std::unique_ptr<BackendPlaybackStream> OpenPlayback(std::int32_t device, std::int32_t rate,
                                                        LoopPlayer& player,
                                                        AudioResult& result) override;

    // The sound cards' devices of one direction (GUI thread).
    static std::vector<Device> CardDevices(Direction direction);

private:
    std::vector<Device> AllDevices(Direction direction) const;
    bool PcmName(Direction direction, std::int32_t device, std::string& pcm) const;

    std::vector<Device> extraCapture_;
    std::vector<Device> extraPlayback_;
};

} // namespace sonivel
