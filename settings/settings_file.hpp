#pragma once
// The settings file: "Default.ini" beside the executable and the user's ".cfg" files, one
// INI format (settings/ini_file.hpp) with the sections "Input", "Generator", "Form",
// "Meter" and "Freq". WriteSettings and ReadSettings run on the GUI thread.

#include "core/app_state.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace sonivel {

// The main window's controls whose values the settings file carries. The main window
// implements it; the tests use a plain version.
class SettingsControls {
public:
    virtual ~SettingsControls() = default;

    // Check box "Save as default on Exit".
    virtual bool SaveOnExit() const = 0;
    virtual void SetSaveOnExit(bool checked) = 0;

    // Text of the Freq Run step-time box, in milliseconds, as typed.
    virtual std::string StepTimeText() const = 0;
    virtual void SetStepTimeText(const std::string& text) = 0;

    // Text of the level display GenLevelDisplay, as shown (leading blanks included).
    virtual std::string GenLevelText() const = 0;
    virtual void SetGenLevelText(const std::string& text) = 0;

    // The frequency list FreqList: its entries, the selected index (-1 for none) and the
    // text of its box. Selecting an entry puts its text in the box; an index naming no
    // entry selects none and empties the text.
    virtual std::vector<std::string> FreqEntries() const = 0;
    virtual void SetFreqEntries(const std::vector<std::string>& entries) = 0;
    virtual int FreqIndex() const = 0;
    virtual void SetFreqIndex(int index) = 0;
    virtual std::string FreqText() const = 0;

    // The main window's left and top edge in screen pixels.
    virtual int WindowLeft() const = 0;
    virtual int WindowTop() const = 0;

    // Adds `step` dB to GenLevel, clamps it to -50..0, rewrites the level display and
    // rebuilds the tone (GenerateWave).
    virtual void StepLevel(double step) = 0;
    // Right-aligns every entry of the frequency list in 7 characters, keeping the
    // selection; nothing happens to an empty list.
    virtual void AlignFreqList() = 0;
};

// The most entries the reader builds for the frequency list, whatever count "no" claims:
// a count of two thousand million would otherwise exhaust memory. Far beyond any list
// typed by hand.
inline constexpr std::int32_t kMaxFreqEntries = 10000;

// Writes the settings into the file at `path`, creating it when needed: the thirteen
// unconditional entries (each device's "Device Id" right after its "Device Name" when the
// identity is known or the file has the key already), then, when SaveOnExit is checked, the step
// time, the level text and (when an entry of the list is selected) the section "Freq". The file is
// read once and replaced once, atomically, with every entry in place. Changes nothing in `state` or
// `controls`.
//
// Raises WriteError "Unable to write to PATH" when the file cannot be written; it is then
// as it was. Raises ConvertError "'TEXT' is not a valid integer value" when an entry of the
// frequency list is not a whole number: every entry is checked before any of the section
// "Freq" is set, so the file keeps its earlier list whole (the entries before the list are
// written).
void WriteSettings(const std::string& path, const AppState& state,
                   const SettingsControls& controls);

// Reads the file at `path` (a missing or unreadable file reads as all defaults) into
// `state` and `controls`. Calls controls.StepLevel(0) before the level is read (so the
// tone is rebuilt with the level held before the read) and controls.AlignFreqList() last.
// Reports nothing.
void ReadSettings(const std::string& path, AppState& state, SettingsControls& controls);

// "Default.ini" in the given folder (the folder that holds the executable).
std::string DefaultSettingsPath(const std::string& executableFolder);

} // namespace sonivel
