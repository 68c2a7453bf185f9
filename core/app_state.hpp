#pragma once
// AppState: the one process-wide state record. Only the GUI thread reads or writes it.

#include "core/geometry.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace sonivel {

class InputStream;  // the open capture stream (audio/)
class OutputStream; // the open playback stream (audio/)

// One loop of 16-bit stereo samples: frame k is values 2k (left) and 2k + 1 (right).
using LoopBufferArea = std::array<std::int16_t, kLoopBufferValues>;

// What the playback stream needs to know of the loop: where its first frame is, how many
// bytes one play takes, and whether it repeats and how often.
struct ToneLoop {
    std::int16_t* frames = nullptr;
    std::uint32_t byteLength = 0;
    bool repeats = false;    // false: played once
    std::uint32_t plays = 0; // plays per write when it repeats (at least one)
};

struct AppState {
    std::string IPcalL;
    std::string IPcalR;
    std::string OPcal;
    bool OnTop = false;
    bool YellowSeg = false;
    std::int32_t MeterBaseY = 0;
    bool FreqRunActive = false;
    std::int32_t InDeviceIndex = 0;
    std::int32_t OutDeviceIndex = 0;
    std::string InDeviceName;
    std::string OutDeviceName;
    // The devices' stable identities as the sound system knows them (empty: not known; the
    // name is then the only way to find the device again).
    std::string InDeviceId;
    std::string OutDeviceId;
    std::shared_ptr<InputStream> OpenInput;
    std::shared_ptr<OutputStream> OpenOutput;
    std::int32_t Frequency = 0;
    ToneLoop Loop;
    std::shared_ptr<LoopBufferArea> LoopBuffer;
    double GenLevel = 0.0;
    bool GeneratorOn = false;
    std::int32_t FreqCount = 0;
    std::int32_t FormLeft = 0;
    std::int32_t FormTop = 0;
    std::int32_t SampleRate = 0;
    // The rate the open streams were opened at (0 before the first OpenStreams). A new
    // SampleRate chosen in the set-up dialog waits for the next opening: until then the
    // capture blocks and the tone keep this rate.
    std::int32_t StreamRate = 0;
};

} // namespace sonivel
