#pragma once
// A plain SettingsControls: the values of the main window's controls held in a struct,
// for the settings reader and writer until the main window exists, and for tests. It
// records every change the reader makes, in order, in `calls`.

#include "core/app_state.hpp"
#include "settings/settings_file.hpp"

#include <string>
#include <vector>

namespace sonivel {

struct SettingsStandIn : SettingsControls {
    explicit SettingsStandIn(AppState& appState)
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
    int generateWaveCalls = 0;
    std::vector<std::string> calls;

    bool SaveOnExit() const override { return saveOnExit; }
    void SetSaveOnExit(bool checked) override;
    std::string StepTimeText() const override { return stepTimeText; }
    void SetStepTimeText(const std::string& text) override;
    std::string GenLevelText() const override { return genLevelText; }
    void SetGenLevelText(const std::string& text) override;
    std::vector<std::string> FreqEntries() const override { return freqEntries; }
    void SetFreqEntries(const std::vector<std::string>& entries) override;
    int FreqIndex() const override { return freqIndex; }
    void SetFreqIndex(int index) override;
    std::string FreqText() const override { return freqText; }
    int WindowLeft() const override { return windowLeft; }
    int WindowTop() const override { return windowTop; }
    // Clamps GenLevel to -50..0 and shows it as "  0.0" or two blanks and the "0.0"
    // pattern; counts the tone rebuild in generateWaveCalls.
    void StepLevel(double step) override;
    void AlignFreqList() override;
};

// The 7-character right-aligned form of a frequency text: 7 blanks before it, the last 7
// characters kept.
std::string AlignedFreqText(const std::string& text);

} // namespace sonivel
