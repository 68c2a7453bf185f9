#include "settings/settings_file.hpp"

#include "core/geometry.hpp"
#include "generator/freq_list.hpp"
#include "generator/level.hpp"
#include "platform/conversions.hpp"
#include "platform/errors.hpp"
#include "settings/ini_file.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <utility>

namespace sonivel {

namespace {

// The level display's text as a level: a decimal number (blanks around it allowed) that a
// double can hold; anything else gives -10.0.
double LevelFromText(const std::string& text) {
    long double value = 0;
    if (!TryStrToFloat(text, value) || !FitsInDouble(value)) {
        return -10.0;
    }
    return static_cast<double>(value);
}

// A number as the file holds it: "." before the fraction whatever the locale, so a file means
// the same in every locale and to sonivel-cli. A text that is no number in the user's locale
// is written as it is.
std::string FileNumberText(const std::string& text) {
    const char separator = DecimalSeparator();
    long double value = 0;
    if (separator == '.' || !TryStrToFloat(text, value)) {
        return text;
    }
    std::string written = text;
    std::replace(written.begin(), written.end(), separator, '.');
    return written;
}

// A number from the file as the user's locale writes it: the file's "." (or the "," of a
// file written by an older version in a "," locale) becomes the locale's separator. A text
// that is a number as it stands, or that is none with either mark, is kept.
std::string ShownNumberText(const std::string& text) {
    const char separator = DecimalSeparator();
    long double value = 0;
    if (TryStrToFloat(text, value)) {
        return text;
    }
    for (const char mark : {'.', ','}) {
        if (mark == separator || std::count(text.begin(), text.end(), mark) != 1) {
            continue;
        }
        std::string shown = text;
        std::replace(shown.begin(), shown.end(), mark, separator);
        if (TryStrToFloat(shown, value)) {
            return shown;
        }
    }
    return text;
}

// A device's stable identity beside its saved name. Written when known and a name is saved;
// emptied when the file holds one already but there is no name or no identity now (so an
// identity of a device no longer chosen never finds it again, and an empty name keeps
// following the system's default); a file that never knew identities stays as it was.
void SetDeviceId(IniFileEdit& ini, std::string_view section, const std::string& name,
                 const std::string& id) {
    const std::string& written = name.empty() ? name : id;
    if (!written.empty() || ini.Document().Find(section, "Device Id")) {
        ini.WriteString(section, "Device Id", written);
    }
}

// The entries of WriteSettings, in their order, into the edit.
void SetSettings(IniFileEdit& ini, const AppState& state, const ControlSettings& controls) {
    ini.WriteString("Input", "Device Name", state.InDeviceName);
    SetDeviceId(ini, "Input", state.InDeviceName, state.InDeviceId);
    ini.WriteString("Generator", "Device Name", state.OutDeviceName);
    SetDeviceId(ini, "Generator", state.OutDeviceName, state.OutDeviceId);
    ini.WriteInteger("Form", "SampleRate", state.SampleRate);
    ini.WriteString("Meter", "IPcalL", FileNumberText(state.IPcalL));
    ini.WriteString("Meter", "IPcalR", FileNumberText(state.IPcalR));
    ini.WriteString("Generator", "OPcal", FileNumberText(state.OPcal));
    ini.WriteBool("Meter", "amber", state.YellowSeg);
    ini.WriteBool("Meter", "On Top", state.OnTop);
    ini.WriteInteger("Meter", "Input Device", state.InDeviceIndex);
    ini.WriteInteger("Generator", "Output Device", state.OutDeviceIndex);
    ini.WriteBool("Generator", "save", controls.saveOnExit);
    if (controls.signal != Signal::Sine || ini.Document().Find("Generator", "Signal")) {
        ini.WriteString("Generator", "Signal", std::string(SignalKey(controls.signal)));
    }
    ini.WriteInteger("Form", "left", controls.windowLeft);
    ini.WriteInteger("Form", "top", controls.windowTop);

    if (!controls.saveOnExit) {
        return;
    }
    ini.WriteString("Generator", "Step Time", controls.stepTimeText);
    ini.WriteString("Generator", "OPlevel", FileNumberText(controls.genLevelText));

    const int index = controls.freqIndex;
    if (index < 0) {
        return;
    }
    // Every entry is converted before the section is touched: an entry that is not a whole
    // number stops the write with the file's earlier list still whole.
    const std::vector<std::string>& entries = controls.freqEntries;
    std::vector<std::int32_t> values;
    for (std::int32_t i = 0; i < state.FreqCount; ++i) {
        if (static_cast<std::size_t>(i) >= entries.size()) {
            throw Error("List index out of bounds (" + IntToStr(i) + ")");
        }
        values.push_back(StrToInt(entries[static_cast<std::size_t>(i)]));
    }
    ini.WriteInteger("Freq", "index", index);
    ini.WriteInteger("Freq", "no", state.FreqCount);
    for (std::size_t i = 0; i < values.size(); ++i) {
        ini.WriteInteger("Freq", IntToStr(static_cast<std::int64_t>(i)), values[i]);
    }
}

} // namespace

void WriteSettings(const std::string& path, const AppState& state,
                   const ControlSettings& controls) {
    IniFileEdit ini(path);
    // One replacement of the file holds every entry set, also when a list entry that is no
    // number stops the entries part-way (the earlier list then stays whole).
    try {
        SetSettings(ini, state, controls);
    } catch (...) {
        ini.Commit();
        throw;
    }
    ini.Commit();
}

void ReadSettings(const std::string& path, AppState& state, ControlSettings& controls,
                  const LevelHeld& levelHeld) {
    const IniFile ini(path);
    // Devices, rate, calibration, window position, display switches, device numbers.
    state.InDeviceName = ini.ReadString("Input", "Device Name", "");
    state.OutDeviceName = ini.ReadString("Generator", "Device Name", "");
    state.InDeviceId = ini.ReadString("Input", "Device Id", "");
    state.OutDeviceId = ini.ReadString("Generator", "Device Id", "");
    state.SampleRate = ini.ReadInteger("Form", "SampleRate", 48000);
    state.IPcalL = ShownNumberText(ini.ReadString("Meter", "IPcalL", "0"));
    state.IPcalR = ShownNumberText(ini.ReadString("Meter", "IPcalR", "0"));
    state.OPcal = ShownNumberText(ini.ReadString("Generator", "OPcal", "0"));
    state.FormLeft = ini.ReadInteger("Form", "left", 200);
    state.FormTop = ini.ReadInteger("Form", "top", 200);
    state.YellowSeg = ini.ReadBool("Meter", "amber", false);
    state.OnTop = ini.ReadBool("Meter", "On Top", false);
    state.InDeviceIndex = ini.ReadInteger("Meter", "Input Device", 0);
    state.OutDeviceIndex = ini.ReadInteger("Generator", "Output Device", 0);
    // The controls' switch and step time, the list's count.
    controls.saveOnExit = ini.ReadBool("Generator", "Save", true);
    controls.stepTimeText = ini.ReadString("Generator", "Step Time", "1000");
    controls.signal =
        SignalFromKey(ini.ReadString("Generator", "Signal", "sine")).value_or(Signal::Sine);
    state.FreqCount = ini.ReadInteger("Freq", "no", 1);
    const std::int32_t count = std::min(state.FreqCount, kMaxFreqEntries);
    // The level held before this read is clamped and shown, and the caller rebuilds the tone
    // with it; the level read below reaches the tone at the caller's next rebuild.
    Level held(state.GenLevel, controls.genLevelText);
    held.Step(0);
    state.GenLevel = held.Value();
    controls.genLevelText = held.Text();
    if (levelHeld) {
        levelHeld(controls);
    }
    // The stored level text, shown with two blanks before it, becomes the level.
    controls.genLevelText =
        "  " + ShownNumberText(ini.ReadString("Generator", "OPlevel", " -10.0"));
    state.GenLevel = LevelFromText(controls.genLevelText);
    // The list's entries.
    std::vector<std::string> entries;
    for (std::int32_t i = 0; i < count; ++i) {
        entries.push_back(IntToStr(ini.ReadInteger("Freq", IntToStr(i), 1000)));
    }
    // As the list box takes them: emptied and filled (the first entry selected), then the
    // stored selection.
    FreqList list(controls.freqEntries, state.FreqCount, controls.freqIndex, controls.freqText);
    list.SetEntries(std::move(entries));
    state.FreqCount = static_cast<std::int32_t>(list.Entries().size());
    list.SetCount(state.FreqCount);
    // The selection and the frequency it shows.
    list.Select(ini.ReadInteger("Freq", "index", 0));
    std::int32_t frequency = 0;
    state.Frequency = TryStrToInt(list.Text(), frequency) ? frequency : 400;
    // The entries right-aligned, the selection kept.
    list.Align();
    controls.freqEntries = list.Entries();
    controls.freqIndex = list.Selected();
    controls.freqText = list.Text();
}

bool IsOfferedRate(std::int32_t rate) {
    return std::find(kSupportedRates.begin(), kSupportedRates.end(), rate) != kSupportedRates.end();
}

std::string UnofferedRateText(const std::string& path, std::int32_t rate) {
    return "The sample rate " + IntToStr(rate) + " in \"" + path +
           "\" is not one Sonivel offers (44100, 48000, 96000 or 192000).\n\nThe rate " +
           IntToStr(kFallbackRate) + " is used.";
}

std::string DefaultSettingsPath(const std::string& executableFolder) {
    if (executableFolder.empty()) {
        return "Default.ini";
    }
    if (executableFolder.back() == '/') {
        return executableFolder + "Default.ini";
    }
    return executableFolder + "/Default.ini";
}

} // namespace sonivel
