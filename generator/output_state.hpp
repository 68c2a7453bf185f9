#pragma once
// The generator's output switch and channel muting: on or off, each side muted or not, the
// "<>" swap, and which output lamps are lit.

namespace sonivel {

// Which output lamps are lit (green) rather than dark.
struct OutputLamps {
    bool left = false;
    bool right = false;
    bool operator==(const OutputLamps&) const = default;
};

class OutputState {
public:
    OutputState(bool on, bool muteLeft, bool muteRight)
        : on_(on)
        , muteLeft_(muteLeft)
        , muteRight_(muteRight) {}

    bool On() const { return on_; }
    bool MuteLeft() const { return muteLeft_; }
    bool MuteRight() const { return muteRight_; }

    void SetOn(bool on) { on_ = on; }
    // "<>": with the left side sounding, the left side is muted and the right one sounds;
    // otherwise the right side is muted and the left one sounds.
    void Swap();
    // A side's lamp is lit while the output is on, the side is not muted and the streams are
    // not lost (nothing plays then, whatever the switch says).
    OutputLamps Lamps(bool streamsLost) const;

private:
    bool on_;
    bool muteLeft_;
    bool muteRight_;
};

} // namespace sonivel
