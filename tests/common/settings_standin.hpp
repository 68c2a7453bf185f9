#pragma once
// The controls' settings values with the state they belong to, recording what the reader
// hands the window where the format holds the level: the values and the level at that point.

#include "core/app_state.hpp"
#include "settings/settings_file.hpp"

#include <vector>

namespace sonivel {

struct SettingsStandIn : ControlSettings {
    explicit SettingsStandIn(AppState& appState)
        : state(&appState) {}

    // One LevelHeld call: what the window would show and rebuild the tone with.
    struct Held {
        ControlSettings values;
        double level = 0.0;
    };

    AppState* state;
    std::vector<Held> held;

    // The LevelHeld of a read into this stand-in.
    LevelHeld Recorder() {
        return [this](const ControlSettings& soFar) { held.push_back({soFar, state->GenLevel}); };
    }
};

} // namespace sonivel
