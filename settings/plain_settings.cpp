/*
 * Keeps the list, its selection and the shown text in step for a settings reader: new entries drop
 * the selection, and selecting or aligning copies the chosen entry into the text again.
 */
#include "settings/plain_settings.hpp"

#include "generator/freq_list.hpp"
#include "generator/level.hpp"

#include <optional>

namespace sonivel {

void PlainSettings::SetFreqEntries(const std::vector<std::string>& entries) {
    freqEntries = entries;
    // The old index could lie past the new list. freqText keeps its earlier value here;
    // SetFreqIndex replaces it.
    freqIndex = -1;
}

void PlainSettings::SetFreqIndex(int index) {
    if (index >= 0 && static_cast<std::size_t>(index) < freqEntries.size()) {
        freqIndex = index;
        freqText = freqEntries[static_cast<std::size_t>(index)];
    } else {
        freqIndex = -1;
        freqText.clear();
    }
}

void PlainSettings::StepLevel(double step) {
    state->GenLevel = SteppedLevel(state->GenLevel, step);
    if (const std::optional<std::string> text = LevelDisplayText(state->GenLevel)) {
        genLevelText = *text;
    }
}

void PlainSettings::AlignFreqList() {
    if (freqEntries.empty()) {
        return;
    }
    for (std::string& entry : freqEntries) {
        entry = AlignFreqText(entry);
    }
    if (freqIndex >= 0) {
        freqText = freqEntries[static_cast<std::size_t>(freqIndex)];
    }
}

} // namespace sonivel
