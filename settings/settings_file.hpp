#pragma once
// The settings file: "Default.ini" beside the executable and the user's ".cfg" files, one
// INI format (settings/ini_file.hpp) with the sections "Input", "Generator", "Form",
// "Meter" and "Freq". WriteSettings and ReadSettings run on the GUI thread.

#include "core/app_state.hpp"
#include "generator/signal.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sonivel {

// What the settings file carries of the main window's controls, as plain values. The
// window fills one from its controls before a write and shows one after a read; the command
// line reads one and uses none of it.
struct ControlSettings {
    // Check box "Save as default on Exit".
    bool saveOnExit = false;
    // Text of the Freq Run step-time box, in milliseconds, as typed.
    std::string stepTimeText;
    // Text of the generator's level box, as shown (leading blanks included).
    std::string genLevelText = "  -10.0";
    // The frequency list: its entries, the selected index (-1 for none) and the text of its
    // box. Its count is AppState::FreqCount.
    std::vector<std::string> freqEntries;
    int freqIndex = -1;
    std::string freqText;
    // The main window's left and top edge in screen pixels.
    int windowLeft = 0;
    int windowTop = 0;
    // The generator's signal ("Signal" in "Generator": written when it is not the sine or
    // the file has the key; a file without it, or with a word the program does not know,
    // means the sine).
    Signal signal = Signal::Sine;
};

// Called by ReadSettings at the point where the format holds the level already set: the save
// switch and the step time are read, the level held before the read is clamped to -50..0 and
// its text set; nothing after them is read yet. The window shows these and rebuilds the tone
// with that level; an error it raises ends the read there.
using LevelHeld = std::function<void(const ControlSettings& soFar)>;

// The most entries the reader builds for the frequency list, whatever count "no" claims:
// a count of two thousand million would otherwise exhaust memory. Far beyond any list
// typed by hand.
inline constexpr std::int32_t kMaxFreqEntries = 10000;

// Numbers in the file (the three calibrations and the level) always have "." before their
// fraction, whatever the user's locale: the writer turns the locale's separator into "."
// and the reader turns "." or "," (a file of an older version in a "," locale) into the
// locale's separator, so the boxes show the user's notation. A text that is no number is
// kept as it is both ways.
//
// Writes the settings into the file at `path`, creating it when needed: the thirteen
// unconditional entries (each device's "Device Id" right after its "Device Name" when a name
// is saved and its identity known, or emptied when the file has the key already), then, when
// SaveOnExit is checked, the step time, the level text and (when an entry of the list is selected)
// the section "Freq". The file is read once and replaced once, atomically, with every entry in
// place.
//
// Raises WriteError "Unable to write to PATH" when the file cannot be written; it is then
// as it was. Raises ConvertError "'TEXT' is not a valid integer value" when an entry of the
// frequency list is not a whole number: every entry is checked before any of the section
// "Freq" is set, so the file keeps its earlier list whole (the entries before the list are
// written).
void WriteSettings(const std::string& path, const AppState& state, const ControlSettings& controls);

// Reads the file at `path` (a missing or unreadable file reads as all defaults) into
// `state` and `controls`, which hold the values shown before the read (what the file does not
// set stays). In the format's order: devices, rate, calibrations, position and switches; the
// save switch and step time; the level held before the read clamped and shown, then
// `levelHeld` (when given); the stored level; the list, its selection and the frequency it
// shows; the entries right-aligned last. Reports nothing.
void ReadSettings(const std::string& path, AppState& state, ControlSettings& controls,
                  const LevelHeld& levelHeld = {});

// True for a sample rate the program offers: 44100, 48000, 96000, 192000. Any other rate in a
// settings file (made by hand, or damaged) is replaced by kFallbackRate with a word; the
// streams never open at it.
bool IsOfferedRate(std::int32_t rate);
inline constexpr std::int32_t kFallbackRate = 48000;

// The window's message when the file at `path` holds a rate it does not offer.
std::string UnofferedRateText(const std::string& path, std::int32_t rate);

// "Default.ini" in the given folder (the folder that holds the executable).
std::string DefaultSettingsPath(const std::string& executableFolder);

} // namespace sonivel
