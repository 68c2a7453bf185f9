#pragma once
// A plain SettingsControls for tests: the values of the main window's controls held in a
// struct. It records every change the reader makes, in order, in `calls`; the level and the
// alignment follow the generator's own rules.

#include "core/app_state.hpp"
#include "generator/freq_list.hpp"
#include "generator/level.hpp"
#include "platform/conversions.hpp"
#include "settings/settings_file.hpp"

#include <optional>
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

inline void SettingsStandIn::SetSaveOnExit(bool checked) {
    saveOnExit = checked;
    calls.push_back(std::string("SetSaveOnExit ") + (checked ? "1" : "0"));
}

inline void SettingsStandIn::SetStepTimeText(const std::string& text) {
    stepTimeText = text;
    calls.push_back("SetStepTimeText '" + text + "'");
}

inline void SettingsStandIn::SetGenLevelText(const std::string& text) {
    genLevelText = text;
    calls.push_back("SetGenLevelText '" + text + "'");
}

inline void SettingsStandIn::SetFreqEntries(const std::vector<std::string>& entries) {
    freqEntries = entries;
    freqIndex = -1;
    calls.push_back("SetFreqEntries " + IntToStr(static_cast<std::int64_t>(entries.size())));
}

inline void SettingsStandIn::SetFreqIndex(int index) {
    if (index >= 0 && static_cast<std::size_t>(index) < freqEntries.size()) {
        freqIndex = index;
        freqText = freqEntries[static_cast<std::size_t>(index)];
    } else {
        freqIndex = -1;
        freqText.clear();
    }
    calls.push_back("SetFreqIndex " + IntToStr(index));
}

inline void SettingsStandIn::StepLevel(double step) {
    state->GenLevel = SteppedLevel(state->GenLevel, step);
    if (const std::optional<std::string> text = LevelDisplayText(state->GenLevel)) {
        genLevelText = *text;
    }
    ++generateWaveCalls;
    calls.push_back("StepLevel '" + genLevelText + "'");
}

inline void SettingsStandIn::AlignFreqList() {
    calls.emplace_back("AlignFreqList");
    if (freqEntries.empty()) {
        return;
    }
    const int selected = freqIndex;
    for (std::string& entry : freqEntries) {
        entry = AlignFreqText(entry);
    }
    if (selected >= 0) {
        freqText = freqEntries[static_cast<std::size_t>(selected)];
    }
}

} // namespace sonivel
