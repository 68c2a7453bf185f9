/*
 * Derives the lamps from the switch and the mutes; a swap leaves exactly one side muted, whatever
 * came before.
 */
#include "generator/output_state.hpp"

namespace sonivel {

void OutputState::Swap() {
    const bool leftSounding = !muteLeft_;
    muteLeft_ = leftSounding;
    muteRight_ = !leftSounding;
}

OutputLamps OutputState::Lamps(bool streamsLost) const {
    const bool sounding = on_ && !streamsLost;
    return OutputLamps{sounding && !muteLeft_, sounding && !muteRight_};
}

} // namespace sonivel
