#pragma once
// The main window's settings-bearing controls as plain values: what a program without the
// window (the command line) reads a settings file into. The level and the list's alignment
// follow the generator's own rules, so the values come out as the window would show them.

#include "core/app_state.hpp"
#include "settings/settings_file.hpp"

#include <string>
#include <vector>

namespace sonivel {

class PlainSettings : public SettingsControls {
public:
    explicit PlainSettings(AppState& appState)
        : state(&appState) {}

    AppState* state;
    bool saveOnExit = false;
    std::string stepTimeText;
    std::string genLevelText = "  -10.0";
    std::vector<std::string> freqEntries;
    int freqIndex = -1;
    std::string freqText;
    int windowLeft = 0;
    int windowTop = 0;

    bool SaveOnExit() const override { return saveOnExit; }
    void SetSaveOnExit(bool checked) override { saveOnExit = checked; }
    std::string StepTimeText() const override { return stepTimeText; }
    void SetStepTimeText(const std::string& text) override { stepTimeText = text; }
    std::string GenLevelText() const override { return genLevelText; }
    void SetGenLevelText(const std::string& text) override { genLevelText = text; }
    std::vector<std::string> FreqEntries() const override { return freqEntries; }
    // New entries select none.
    void SetFreqEntries(const std::vector<std::string>& entries) override;
    int FreqIndex() const override { return freqIndex; }
    // An index naming no entry selects none and empties the text.
    void SetFreqIndex(int index) override;
    std::string FreqText() const override { return freqText; }
    int WindowLeft() const override { return windowLeft; }
    int WindowTop() const override { return windowTop; }
    // Clamps GenLevel to -50..0 and shows it as the level box would. There is no tone to
    // rebuild.
    void StepLevel(double step) override;
    void AlignFreqList() override;
};

} // namespace sonivel
