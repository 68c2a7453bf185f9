/*
 * Keeps control values in memory and logs each setter call, level step and alignment as a line of
 * text, so the order of a reader's changes can be compared afterwards. StepLevel changes the level
 * in the shared AppState, and AlignFreqList refreshes the shown text from the selected entry.
 */
#include "settings/settings_standin.hpp"

#include "platform/conversions.hpp"

namespace sonivel {

void SettingsStandIn::SetSaveOnExit(bool checked) {
    saveOnExit = checked;
    calls.push_back(std::string("SetSaveOnExit ") + (checked ? "1" : "0"));
}

void SettingsStandIn::SetStepTimeText(const std::string& text) {
    stepTimeText = text;
    calls.push_back("SetStepTimeText '" + text + "'");
}

void SettingsStandIn::SetGenLevelText(const std::string& text) {
    genLevelText = text;
    calls.push_back("SetGenLevelText '" + text + "'");
}

void SettingsStandIn::SetFreqEntries(const std::vector<std::string>& entries) {
    freqEntries = entries;
    freqIndex = -1;
    calls.push_back("SetFreqEntries " + IntToStr(static_cast<std::int64_t>(entries.size())));
}

void SettingsStandIn::SetFreqIndex(int index) {
    if (index >= 0 && static_cast<std::size_t>(index) < freqEntries.size()) {
        freqIndex = index;
        freqText = freqEntries[static_cast<std::size_t>(index)];
    } else {
        freqIndex = -1;
        freqText.clear();
    }
    // The index is logged as asked for: a 9 that names no entry appears as 9 while freqIndex holds
    // -1.
    calls.push_back("SetFreqIndex " + IntToStr(index));
}

void SettingsStandIn::StepLevel(double step) {
    state->GenLevel += step;
    if (state->GenLevel < -50.0) {
        state->GenLevel = -50.0;
    }
    if (state->GenLevel > 0.0) {
        state->GenLevel = 0.0;
    }
    genLevelText = state->GenLevel == 0.0
                       ? "  0.0"
                       : "  " + FormatFloat00(static_cast<long double>(state->GenLevel));
    ++generateWaveCalls;
    calls.push_back("StepLevel '" + genLevelText + "'");
}

void SettingsStandIn::AlignFreqList() {
    // Logged before the empty check, so a call on an empty list is still recorded.
    calls.emplace_back("AlignFreqList");
    if (freqEntries.empty()) {
        return;
    }
    const int selected = freqIndex;
    for (std::string& entry : freqEntries) {
        entry = AlignedFreqText(entry);
    }
    if (selected >= 0) {
        freqText = freqEntries[static_cast<std::size_t>(selected)];
    }
}

std::string AlignedFreqText(const std::string& text) {
    // "1000" grows to 11 characters and loses the first 4, leaving three blanks and "1000". A
    // longer text loses its front: "12345678" gives "2345678".
    const std::string padded = std::string(7, ' ') + text;
    return padded.substr(padded.size() - 7);
}

} // namespace sonivel
