// WriteSettings and ReadSettings: the keys, defaults, order and side effects, the example
// file, round trips and the edge cases of hand-made and older files.

#include "settings/settings_file.hpp"

#include "platform/errors.hpp"
#include "separator_scope.hpp"
#include "settings/ini_file.hpp"
#include "settings_standin.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace sonivel {
namespace {

using sonivel::testing::ReadBytes;
using sonivel::testing::TempFolder;
using sonivel::testing::WriteBytes;
using Strings = std::vector<std::string>;

std::string Lines(const Strings& lines) {
    std::string text;
    for (const auto& line : lines) {
        text += line + "\r\n";
    }
    return text;
}

const std::string kCaptureName = "Line In (USB Audio CODEC)";
const std::string kPlaybackName = "Speakers (USB Audio CODEC)";

// The values of the worked example: 48000, left calibration "-1", yellow zone on, input
// device 1, window at 200, 150, level "  -10.0", list 10000, 1000, 100 with the second
// selected.
void SetExample(AppState& state, SettingsStandIn& controls) {
    state.InDeviceName = kCaptureName;
    state.OutDeviceName = kPlaybackName;
    state.SampleRate = 48000;
    state.IPcalL = "-1";
    state.IPcalR = "0";
    state.OPcal = "0";
    state.YellowSeg = true;
    state.OnTop = false;
    state.InDeviceIndex = 1;
    state.OutDeviceIndex = 0;
    controls.saveOnExit = true;
    controls.windowLeft = 200;
    controls.windowTop = 150;
    controls.stepTimeText = "1000";
    controls.genLevelText = "  -10.0";
    controls.freqEntries = {"  10000", "   1000", "    100"};
    controls.freqIndex = 1;
    controls.freqText = "   1000";
    state.FreqCount = 3;
}

const Strings kExampleLines = {
    "[Input]",
    "Device Name=" + kCaptureName,
    "[Generator]",
    "Device Name=" + kPlaybackName,
    "OPcal=0",
    "Output Device=0",
    "save=1",
    "Step Time=1000",
    "OPlevel=  -10.0",
    "[Form]",
    "SampleRate=48000",
    "left=200",
    "top=150",
    "[Meter]",
    "IPcalL=-1",
    "IPcalR=0",
    "amber=1",
    "On Top=0",
    "Input Device=1",
    "[Freq]",
    "index=1",
    "no=3",
    "0=10000",
    "1=1000",
    "2=100",
};

class SettingsFile : public ::testing::Test {
protected:
    TempFolder folder;
    std::string path = folder / "Default.ini";
    AppState state;
    SettingsStandIn controls{state};

    // A fresh state and stand-in, as at start-up, reading `path`.
    struct Reader {
        AppState state;
        SettingsStandIn controls{state};
        explicit Reader(const std::string& file) {
            state.Frequency = 1000;
            state.GenLevel = -10.0;
            state.YellowSeg = true;
            ReadSettings(file, state, controls, controls.Recorder());
        }
    };
};

// ---- The worked example --------------------------------------------------------------------

TEST_F(SettingsFile, ExampleComesOutByteForByte) {
    SetExample(state, controls);
    WriteSettings(path, state, controls);
    ASSERT_EQ(kExampleLines.size(), 25U);
    EXPECT_EQ(ReadBytes(path), Lines(kExampleLines));
    EXPECT_EQ(folder.List(), std::set<std::string>{"Default.ini"});
}

TEST_F(SettingsFile, ExampleReadsBackEveryValue) {
    WriteBytes(path, Lines(kExampleLines));
    const Reader r(path);
    EXPECT_EQ(r.state.InDeviceName, kCaptureName);
    EXPECT_EQ(r.state.OutDeviceName, kPlaybackName);
    EXPECT_EQ(r.state.SampleRate, 48000);
    EXPECT_EQ(r.state.IPcalL, "-1");
    EXPECT_EQ(r.state.IPcalR, "0");
    EXPECT_EQ(r.state.OPcal, "0");
    EXPECT_TRUE(r.state.YellowSeg);
    EXPECT_FALSE(r.state.OnTop);
    EXPECT_EQ(r.state.InDeviceIndex, 1);
    EXPECT_EQ(r.state.OutDeviceIndex, 0);
    EXPECT_TRUE(r.controls.saveOnExit);
    EXPECT_EQ(r.state.FormLeft, 200);
    EXPECT_EQ(r.state.FormTop, 150);
    EXPECT_EQ(r.controls.stepTimeText, "1000");
    EXPECT_EQ(r.controls.genLevelText, "  -10.0");
    EXPECT_EQ(r.state.GenLevel, -10.0);
    EXPECT_EQ(r.controls.freqEntries, (Strings{"  10000", "   1000", "    100"}));
    EXPECT_EQ(r.controls.freqIndex, 1);
    EXPECT_EQ(r.controls.freqText, "   1000");
    EXPECT_EQ(r.state.FreqCount, 3);
    EXPECT_EQ(r.state.Frequency, 1000);
}

// The generator's signal: a key older files lack. It is written once a noise or the sweep is
// chosen (and kept once the file has it), and a file without it, or with a word the program
// does not know, means the sine.
TEST_F(SettingsFile, TheSignalIsWrittenWhenChosenAndOlderFilesMeanTheSine) {
    SetExample(state, controls);
    controls.signal = Signal::PinkNoise;
    WriteSettings(path, state, controls);
    Strings lines = kExampleLines;
    lines.insert(lines.begin() + 7, "Signal=pink"); // after "save=1"
    EXPECT_EQ(ReadBytes(path), Lines(lines));
    EXPECT_EQ(Reader(path).controls.signal, Signal::PinkNoise);

    controls.signal = Signal::Sine;
    WriteSettings(path, state, controls);
    lines[7] = "Signal=sine";
    EXPECT_EQ(ReadBytes(path), Lines(lines));

    WriteBytes(path, Lines(kExampleLines));
    EXPECT_EQ(Reader(path).controls.signal, Signal::Sine);
    Strings odd = kExampleLines;
    odd.insert(odd.begin() + 7, "Signal=purple");
    WriteBytes(path, Lines(odd));
    EXPECT_EQ(Reader(path).controls.signal, Signal::Sine);
}

// ---- Round trips -------------------------------------------------------------------------

TEST_F(SettingsFile, EveryValueSurvivesAWriteAndARead) {
    state.InDeviceName = "Micr\xC3\xB3"
                         "fono (HD Audio \xE2\x80\x93 analog)";
    state.OutDeviceName = "\xE3\x82\xB9\xE3\x83\x94\xE3\x83\xBC\xE3\x82\xAB\xE3\x83\xBC";
    state.SampleRate = 96000;
    state.IPcalL = "-1.5";
    state.IPcalR = "+2";
    state.OPcal = "-0.3";
    state.YellowSeg = false;
    state.OnTop = true;
    state.InDeviceIndex = 2;
    state.OutDeviceIndex = -1;
    controls.saveOnExit = true;
    controls.windowLeft = -20;
    controls.windowTop = 40;
    controls.stepTimeText = "250";
    controls.genLevelText = "  -23.4";
    controls.freqEntries = {"20000", "  5000", "1000", "    40", "20"};
    controls.freqIndex = 4;
    state.FreqCount = 5;
    WriteSettings(path, state, controls);

    const Reader r(path);
    EXPECT_EQ(r.state.InDeviceName, state.InDeviceName);
    EXPECT_EQ(r.state.OutDeviceName, state.OutDeviceName);
    EXPECT_EQ(r.state.SampleRate, 96000);
    EXPECT_EQ(r.state.IPcalL, "-1.5");
    EXPECT_EQ(r.state.IPcalR, "+2");
    EXPECT_EQ(r.state.OPcal, "-0.3");
    EXPECT_FALSE(r.state.YellowSeg);
    EXPECT_TRUE(r.state.OnTop);
    EXPECT_EQ(r.state.InDeviceIndex, 2);
    EXPECT_EQ(r.state.OutDeviceIndex, -1);
    EXPECT_TRUE(r.controls.saveOnExit);
    EXPECT_EQ(r.state.FormLeft, -20);
    EXPECT_EQ(r.state.FormTop, 40);
    EXPECT_EQ(r.controls.stepTimeText, "250");
    EXPECT_EQ(r.controls.genLevelText, "  -23.4");
    EXPECT_EQ(r.state.GenLevel, -23.4);
    EXPECT_EQ(r.controls.freqEntries,
              (Strings{"  20000", "   5000", "   1000", "     40", "     20"}));
    EXPECT_EQ(r.controls.freqIndex, 4);
    EXPECT_EQ(r.controls.freqText, "     20");
    EXPECT_EQ(r.state.FreqCount, 5);
    EXPECT_EQ(r.state.Frequency, 20);

    // The switch itself is always stored.
    controls.saveOnExit = false;
    WriteSettings(path, state, controls);
    EXPECT_FALSE(Reader(path).controls.saveOnExit);
}

TEST_F(SettingsFile, CalibrationBlanksAreDroppedOnReading) {
    SetExample(state, controls);
    state.IPcalL = " -1";
    state.OPcal = "\t-2 ";
    WriteSettings(path, state, controls);
    EXPECT_NE(ReadBytes(path).find("IPcalL= -1\r\n"), std::string::npos);
    const Reader r(path);
    EXPECT_EQ(r.state.IPcalL, "-1");
    EXPECT_EQ(r.state.OPcal, "-2");
}

// ---- Reading -------------------------------------------------------------------------------

TEST_F(SettingsFile, NoFileGivesEveryDefault) {
    const Reader r(path);
    EXPECT_EQ(r.state.InDeviceName, "");
    EXPECT_EQ(r.state.OutDeviceName, "");
    EXPECT_EQ(r.state.SampleRate, 48000);
    EXPECT_EQ(r.state.IPcalL, "0");
    EXPECT_EQ(r.state.IPcalR, "0");
    EXPECT_EQ(r.state.OPcal, "0");
    EXPECT_EQ(r.state.FormLeft, 200);
    EXPECT_EQ(r.state.FormTop, 200);
    EXPECT_FALSE(r.state.YellowSeg);
    EXPECT_FALSE(r.state.OnTop);
    EXPECT_EQ(r.state.InDeviceIndex, 0);
    EXPECT_EQ(r.state.OutDeviceIndex, 0);
    EXPECT_TRUE(r.controls.saveOnExit);
    EXPECT_EQ(r.controls.stepTimeText, "1000");
    EXPECT_EQ(r.controls.genLevelText, "   -10.0");
    EXPECT_EQ(r.state.GenLevel, -10.0);
    EXPECT_EQ(r.controls.freqEntries, Strings{"   1000"});
    EXPECT_EQ(r.controls.freqIndex, 0);
    EXPECT_EQ(r.controls.freqText, "   1000");
    EXPECT_EQ(r.state.FreqCount, 1);
    EXPECT_EQ(r.state.Frequency, 1000);
    EXPECT_EQ(r.controls.held.size(), 1U);
    EXPECT_EQ(folder.List(), std::set<std::string>{});
}

// The format holds the level before it reads the stored one: at that point the window is
// handed the save switch, the step time and the earlier level clamped, and nothing read after.
TEST_F(SettingsFile, TheLevelIsHeldBeforeTheStoredOneIsRead) {
    WriteBytes(path, Lines({"[Generator]", "OPlevel=-5.0", "Step Time=300", "Save=0", "[Freq]",
                            "no=2", "0=900", "1=800", "index=1"}));
    state.GenLevel = -60.0; // the level held before the read
    controls.saveOnExit = true;
    controls.freqEntries = {"    500"};
    controls.freqIndex = 0;
    controls.freqText = "    500";
    state.FreqCount = 1;
    ReadSettings(path, state, controls, controls.Recorder());
    ASSERT_EQ(controls.held.size(), 1U);
    const SettingsStandIn::Held& held = controls.held[0];
    EXPECT_FALSE(held.values.saveOnExit);
    EXPECT_EQ(held.values.stepTimeText, "300");
    EXPECT_EQ(held.values.genLevelText, "  -50.0");
    EXPECT_EQ(held.level, -50.0);
    EXPECT_EQ(held.values.freqEntries, Strings{"    500"});
    // Then the stored level (not clamped here) and the list.
    EXPECT_EQ(controls.genLevelText, "  -5.0");
    EXPECT_EQ(state.GenLevel, -5.0);
    EXPECT_EQ(controls.freqEntries, (Strings{"    900", "    800"}));
    EXPECT_EQ(controls.freqIndex, 1);
    EXPECT_EQ(state.Frequency, 800);
}

// The window's rebuild at the held level can fail (a calibration that is no number): the read
// ends there, with what came before it read and nothing after.
TEST_F(SettingsFile, AnErrorWhereTheLevelIsHeldEndsTheRead) {
    WriteBytes(path, Lines({"[Generator]", "OPlevel=-5.0", "Save=0", "[Freq]", "no=1", "0=900",
                            "index=0"}));
    state.GenLevel = 3.0;
    state.Frequency = 440;
    controls.freqEntries = {"    500"};
    controls.freqIndex = 0;
    controls.freqText = "    500";
    state.FreqCount = 1;
    const LevelHeld failing = [](const ControlSettings&) {
        throw ConvertError("'x' is not a valid floating point value");
    };
    EXPECT_THROW(ReadSettings(path, state, controls, failing), ConvertError);
    EXPECT_FALSE(controls.saveOnExit);
    EXPECT_EQ(state.GenLevel, 0.0);
    EXPECT_EQ(controls.genLevelText, "  0.0");
    EXPECT_EQ(controls.freqEntries, Strings{"    500"});
    EXPECT_EQ(state.Frequency, 440);
}

struct LevelCase {
    const char* stored; // nullptr: no "OPlevel" entry
    const char* display;
    double level;
};

TEST_F(SettingsFile, LevelComesFromTheDisplayText) {
    const LevelCase cases[] = {
        {nullptr, "   -10.0", -10.0},
        {"  -10.0", "  -10.0", -10.0}, // blanks around the value dropped, two put back
        {"-7.5", "  -7.5", -7.5},      // typed and never confirmed: taken as it is
        {"5", "  5", 5.0},             // not clamped here
        {"-75", "  -75", -75.0},
        {"abc", "  abc", -10.0},
        {"", "  ", -10.0},
        {"1e400", "  1e400", -10.0}, // no double holds it
        {"'-3'", "  -3", -3.0},
    };
    for (const auto& c : cases) {
        WriteBytes(path,
                   c.stored ? Lines({"[Generator]", std::string("OPlevel=") + c.stored}) : "");
        const Reader r(path);
        EXPECT_EQ(r.controls.genLevelText, c.display) << (c.stored ? c.stored : "(none)");
        EXPECT_EQ(r.state.GenLevel, c.level) << (c.stored ? c.stored : "(none)");
    }
}

struct ListCase {
    const char* name;
    Strings freqSection; // lines of the section "Freq"
    Strings entries;     // after AlignFreqList
    int index;
    std::string text;
    int frequency;
};

TEST_F(SettingsFile, ListAndSelectionEdgeCases) {
    const ListCase cases[] = {
        {"no section", {}, {"   1000"}, 0, "   1000", 1000},
        {"more counted than stored",
         {"no=5", "0=500", "1=300", "index=0"},
         {"    500", "    300", "   1000", "   1000", "   1000"},
         0,
         "    500",
         500},
        {"surplus keys not read",
         {"no=2", "0=500", "1=300", "2=200", "3=100", "index=1"},
         {"    500", "    300"},
         1,
         "    300",
         300},
        {"no of 0", {"no=0", "0=500", "index=0"}, {}, -1, "", 400},
        {"negative no", {"no=-3", "0=500", "index=0"}, {}, -1, "", 400},
        {"index beyond the last",
         {"no=2", "0=5", "1=6", "index=2"},
         {"      5", "      6"},
         -1,
         "",
         400},
        {"negative index", {"no=1", "0=5", "index=-1"}, {"      5"}, -1, "", 400},
        {"index missing", {"no=2", "0=5", "1=6"}, {"      5", "      6"}, 0, "      5", 5},
        {"index not a number",
         {"no=2", "0=5", "1=6", "index=x"},
         {"      5", "      6"},
         0,
         "      5",
         5},
        {"entry not a number", {"no=1", "0=loud"}, {"   1000"}, 0, "   1000", 1000},
        {"entry in hex", {"no=1", "0=$3E8"}, {"   1000"}, 0, "   1000", 1000},
        {"negative entry", {"no=1", "0=-5"}, {"     -5"}, 0, "     -5", -5},
        // The frequency is taken before the entries are aligned to 7 characters.
        {"eight digits", {"no=1", "0=12345678"}, {"2345678"}, 0, "2345678", 12345678},
        {"keys in other case", {"NO=1", "0=700", "INDEX=0"}, {"    700"}, 0, "    700", 700},
    };
    for (const auto& c : cases) {
        Strings lines = {"[Meter]", "amber=1"};
        if (!c.freqSection.empty()) {
            lines.push_back("[Freq]");
            lines.insert(lines.end(), c.freqSection.begin(), c.freqSection.end());
        }
        WriteBytes(path, Lines(lines));
        const Reader r(path);
        EXPECT_EQ(r.controls.freqEntries, c.entries) << c.name;
        EXPECT_EQ(r.state.FreqCount, static_cast<int>(c.entries.size())) << c.name;
        EXPECT_EQ(r.controls.freqIndex, c.index) << c.name;
        EXPECT_EQ(r.controls.freqText, c.text) << c.name;
        EXPECT_EQ(r.state.Frequency, c.frequency) << c.name;
    }
}

TEST_F(SettingsFile, HugeCountIsBounded) {
    WriteBytes(path, Lines({"[Freq]", "no=2147483647", "0=440", "index=0"}));
    const Reader r(path);
    ASSERT_EQ(r.state.FreqCount, kMaxFreqEntries);
    ASSERT_EQ(r.controls.freqEntries.size(), static_cast<std::size_t>(kMaxFreqEntries));
    EXPECT_EQ(r.controls.freqEntries.front(), "    440");
    EXPECT_EQ(r.controls.freqEntries.back(), "   1000");
    EXPECT_EQ(r.state.Frequency, 440);
}

TEST_F(SettingsFile, HandMadeValues) {
    WriteBytes(path, Lines({"[generator]", "SAVE=yes", "[METER]", "amber=2", "on top=0x1", "[form]",
                            "SampleRate=22050", "LEFT=$10", "top=-0X10"}));
    const Reader r(path);
    EXPECT_TRUE(r.controls.saveOnExit); // not an integer: the default
    EXPECT_TRUE(r.state.YellowSeg);     // non-zero
    EXPECT_TRUE(r.state.OnTop);
    EXPECT_EQ(r.state.SampleRate, 22050); // taken as stored
    EXPECT_EQ(r.state.FormLeft, 16);
    EXPECT_EQ(r.state.FormTop, -16);

    WriteBytes(path, Lines({"[Generator]", "save=0", "[Meter]", "amber=yes"}));
    const Reader r2(path);
    EXPECT_FALSE(r2.controls.saveOnExit);
    EXPECT_FALSE(r2.state.YellowSeg); // not an integer: the default, false
}

// ---- Writing -------------------------------------------------------------------------------

TEST_F(SettingsFile, SaveOnExitOffIntoANewFile) {
    SetExample(state, controls);
    controls.saveOnExit = false;
    WriteSettings(path, state, controls);
    EXPECT_EQ(ReadBytes(path),
              Lines({"[Input]", "Device Name=" + kCaptureName, "[Generator]",
                     "Device Name=" + kPlaybackName, "OPcal=0", "Output Device=0", "save=0",
                     "[Form]", "SampleRate=48000", "left=200", "top=150", "[Meter]", "IPcalL=-1",
                     "IPcalR=0", "amber=1", "On Top=0", "Input Device=1"}));
    const Reader r(path);
    EXPECT_EQ(r.controls.stepTimeText, "1000");
    EXPECT_EQ(r.controls.genLevelText, "   -10.0");
    EXPECT_EQ(r.controls.freqEntries, Strings{"   1000"});
    EXPECT_EQ(r.state.Frequency, 1000);
}

// ---- Device identities ---------------------------------------------------------------------

TEST_F(SettingsFile, DeviceIdsFollowTheirNamesAndReadBack) {
    SetExample(state, controls);
    state.InDeviceId = "alsa_input.usb-codec.analog-stereo";
    state.OutDeviceId = "alsa_output.usb-codec.analog-stereo";
    WriteSettings(path, state, controls);
    Strings expected = kExampleLines;
    expected.insert(expected.begin() + 2, "Device Id=" + state.InDeviceId);
    expected.insert(expected.begin() + 5, "Device Id=" + state.OutDeviceId);
    EXPECT_EQ(ReadBytes(path), Lines(expected));
    const Reader r(path);
    EXPECT_EQ(r.state.InDeviceId, state.InDeviceId);
    EXPECT_EQ(r.state.OutDeviceId, state.OutDeviceId);
    EXPECT_EQ(r.state.InDeviceName, kCaptureName);
    EXPECT_EQ(r.state.OutDeviceName, kPlaybackName);
}

TEST_F(SettingsFile, FileWithoutIdsReadsAndWritesAsBefore) {
    WriteBytes(path, Lines(kExampleLines));
    Reader r(path);
    EXPECT_EQ(r.state.InDeviceId, "");
    EXPECT_EQ(r.state.OutDeviceId, "");
    r.controls.windowLeft = 200; // the window stands where the file put it
    r.controls.windowTop = 150;
    WriteSettings(path, r.state, r.controls);
    EXPECT_EQ(ReadBytes(path), Lines(kExampleLines));
}

TEST_F(SettingsFile, IdNoLongerKnownIsEmptiedNotKept) {
    // A device chosen later that has no identity must not be found by the earlier one's.
    SetExample(state, controls);
    state.InDeviceId = "hw:CARD=USB,DEV=0";
    WriteSettings(path, state, controls);
    state.InDeviceId.clear();
    WriteSettings(path, state, controls);
    Strings expected = kExampleLines;
    expected.insert(expected.begin() + 2, "Device Id=");
    EXPECT_EQ(ReadBytes(path), Lines(expected));
    EXPECT_EQ(Reader(path).state.InDeviceId, "");
}

// ---- Numbers and the locale ------------------------------------------------------------------

TEST_F(SettingsFile, NumbersAreWrittenWithAPointAndShownInTheLocalesNotation) {
    // What the boxes hold in the user's locale, what the file holds, and what the boxes show
    // after reading it back; the level box keeps its two leading blanks.
    struct Case {
        char separator;
        std::string box;   // a calibration box and the level box (without its blanks)
        std::string file;  // what the writer leaves in the file
        std::string shown; // what the reader puts back
    };
    const Case cases[] = {
        {',', "-0,4", "-0.4", "-0,4"}, // a "," locale writes "."
        {',', "-10,1", "-10.1", "-10,1"},
        {',', "1,5E1", "1.5E1", "1,5E1"}, // an exponent keeps its place
        {',', "-3", "-3", "-3"},          // no fraction: nothing to turn
        {',', "abc,5", "abc,5", "abc,5"}, // no number: kept as typed
        {',', "1.5", "1.5", "1,5"},       // typed with "." in a "," locale: no number there,
                                          // kept; read back it is shown as the locale writes it
        {'.', "-0.4", "-0.4", "-0.4"},    // a "." locale changes nothing
        {'.', "0,25", "0,25", "0.25"},    // an older "," file's value keeps its meaning
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.separator) + " locale, box '" + c.box + "'");
        const SeparatorScope scope(c.separator);
        std::remove(path.c_str());
        SetExample(state, controls);
        state.IPcalL = c.box;
        state.OPcal = c.box;
        controls.genLevelText = "  " + c.box;
        WriteSettings(path, state, controls);
        const std::string file = ReadBytes(path);
        EXPECT_NE(file.find("\r\nIPcalL=" + c.file + "\r\n"), std::string::npos) << file;
        EXPECT_NE(file.find("\r\nOPcal=" + c.file + "\r\n"), std::string::npos) << file;
        EXPECT_NE(file.find("\r\nOPlevel=  " + c.file + "\r\n"), std::string::npos) << file;
        const Reader r(path);
        EXPECT_EQ(r.state.IPcalL, c.shown);
        EXPECT_EQ(r.state.OPcal, c.shown);
        EXPECT_EQ(r.controls.genLevelText, "  " + c.shown);
    }
}

TEST_F(SettingsFile, AnOlderCommaFileReadsWithItsValuesInAPointLocale) {
    // Written in a "," locale by an older version; read where "." is the separator: the
    // level and the calibrations keep their values (no silent -10 dB, no dropped
    // calibration), and the default level keeps its blank.
    const SeparatorScope scope('.');
    WriteBytes(path, Lines({"[Generator]", "OPcal=-0,4", "OPlevel=  -12,5", "[Meter]",
                            "IPcalL=1,25", "IPcalR= 0,5 "}));
    const Reader r(path);
    EXPECT_EQ(r.state.OPcal, "-0.4");
    EXPECT_EQ(r.state.IPcalL, "1.25");
    EXPECT_EQ(r.state.IPcalR, "0.5");
    EXPECT_EQ(r.controls.genLevelText, "  -12.5");
    EXPECT_DOUBLE_EQ(r.state.GenLevel, -12.5);
    WriteBytes(path, "");
    const SeparatorScope comma(',');
    const Reader defaults(path);
    EXPECT_EQ(defaults.controls.genLevelText, "   -10,0");
    EXPECT_DOUBLE_EQ(defaults.state.GenLevel, -10.0);
}

TEST_F(SettingsFile, IdIsWrittenOnlyBesideASavedName) {
    // An empty name means the system's default device: no identity may pin the device that
    // happened to be the default when the file was written.
    struct Case {
        const char* what;
        std::string before; // the file before the write (empty: none)
        std::string name;
        std::string id;
        std::string inputLines; // what the write leaves in section "Input"
    };
    const Case cases[] = {
        {"a fresh file, no name, the default's id known", "", "", "sink.default",
         "[Input]\r\nDevice Name=\r\n"},
        {"an older file's id beside an empty name is emptied",
         "[Input]\r\nDevice Name=\r\nDevice Id=sink.default\r\n", "", "sink.default",
         "[Input]\r\nDevice Name=\r\nDevice Id=\r\n"},
        {"a saved name keeps its id", "", "USB", "usb.line",
         "[Input]\r\nDevice Name=USB\r\nDevice Id=usb.line\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(path.c_str());
        if (!c.before.empty()) {
            WriteBytes(path, c.before);
        }
        AppState written;
        SettingsStandIn writtenControls{written};
        written.InDeviceName = c.name;
        written.InDeviceId = c.id;
        WriteSettings(path, written, writtenControls);
        const std::string file = ReadBytes(path);
        EXPECT_EQ(file.rfind(c.inputLines, 0), 0U) << file;
        EXPECT_EQ(file.find("Device Id", c.inputLines.size()), std::string::npos) << file;
    }
}

TEST_F(SettingsFile, SaveOnExitOffKeepsTheOlderFilesValues) {
    SetExample(state, controls);
    WriteSettings(path, state, controls);
    controls.saveOnExit = false;
    controls.stepTimeText = "50";
    controls.genLevelText = "  -3.0";
    controls.freqEntries = {"777"};
    controls.freqIndex = 0;
    state.FreqCount = 1;
    state.OnTop = true;
    WriteSettings(path, state, controls);
    Strings expected = kExampleLines;
    expected[6] = "save=0";
    expected[17] = "On Top=1";
    EXPECT_EQ(ReadBytes(path), Lines(expected));
}

TEST_F(SettingsFile, NoSelectionSkipsTheListSection) {
    SetExample(state, controls);
    WriteSettings(path, state, controls);
    controls.freqEntries = {"300", "200"};
    controls.freqIndex = -1;
    state.FreqCount = 2;
    controls.stepTimeText = "2000";
    WriteSettings(path, state, controls);
    Strings expected = kExampleLines;
    expected[7] = "Step Time=2000";
    EXPECT_EQ(ReadBytes(path), Lines(expected));

    // A read then finds the earlier list.
    EXPECT_EQ(Reader(path).controls.freqEntries, (Strings{"  10000", "   1000", "    100"}));
}

TEST_F(SettingsFile, UnselectableIndexReadThenWrittenKeepsTheStoredList) {
    SetExample(state, controls);
    WriteSettings(path, state, controls);
    std::string text = ReadBytes(path);
    text.replace(text.find("index=1"), 7, "index=7");
    WriteBytes(path, text);

    Reader r(path);
    EXPECT_EQ(r.controls.freqIndex, -1);
    EXPECT_EQ(r.state.Frequency, 400);
    r.controls.windowLeft = 200;
    r.controls.windowTop = 150;
    WriteSettings(path, r.state, r.controls);
    EXPECT_EQ(ReadBytes(path), text); // everything read comes back; "Freq" is skipped
}

TEST_F(SettingsFile, TypedLevelTextIsWhatIsStored) {
    SetExample(state, controls);
    state.GenLevel = -10.0;
    controls.genLevelText = "-7.5"; // typed, Enter not pressed
    WriteSettings(path, state, controls);
    EXPECT_NE(ReadBytes(path).find("\r\nOPlevel=-7.5\r\n"), std::string::npos);
    const Reader r(path);
    EXPECT_EQ(r.controls.genLevelText, "  -7.5");
    EXPECT_EQ(r.state.GenLevel, -7.5);
}

TEST_F(SettingsFile, ShorterListLeavesSurplusKeysUnread) {
    SetExample(state, controls);
    WriteSettings(path, state, controls);
    controls.freqEntries = {"    400"}; // leading blanks allowed
    controls.freqIndex = 0;
    state.FreqCount = 1;
    WriteSettings(path, state, controls);
    Strings expected = kExampleLines;
    expected[20] = "index=0";
    expected[21] = "no=1";
    expected[22] = "0=400";
    EXPECT_EQ(ReadBytes(path), Lines(expected));
    EXPECT_EQ(Reader(path).controls.freqEntries, Strings{"    400"});
}

struct BadListCase {
    Strings entries;
    int count;
    std::string message;
};

TEST_F(SettingsFile, BadListEntryLeavesTheOlderListWhole) {
    const BadListCase cases[] = {
        {{"  10000", "12a", "100"}, 3, "'12a' is not a valid integer value"},
        {{"500", ""}, 2, "'' is not a valid integer value"},
        {{"500", "400 "}, 2, "'400 ' is not a valid integer value"},
        {{"99999999999"}, 1, "'99999999999' is not a valid integer value"},
        {{"500"}, 2, "List index out of bounds (1)"},
    };
    for (const auto& c : cases) {
        SetExample(state, controls);
        WriteSettings(path, state, controls);
        controls.stepTimeText = "700";
        controls.freqEntries = c.entries;
        controls.freqIndex = 0;
        state.FreqCount = c.count;
        try {
            WriteSettings(path, state, controls);
            ADD_FAILURE() << c.message << ": no error";
        } catch (const Error& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
        Strings expected = kExampleLines;
        expected[7] = "Step Time=700"; // written before the list, and stays
        EXPECT_EQ(ReadBytes(path), Lines(expected)) << c.message;
        EXPECT_EQ(folder.List(), std::set<std::string>{"Default.ini"});
    }
    // A bad entry is a conversion error, as the error box reports it.
    controls.freqEntries = {"x"};
    state.FreqCount = 1;
    EXPECT_THROW(WriteSettings(path, state, controls), ConvertError);
}

TEST_F(SettingsFile, UnwritableFileRaisesWriteError) {
    SetExample(state, controls);
    const std::string bad = folder / "no-such-folder/Default.ini";
    try {
        WriteSettings(bad, state, controls);
        ADD_FAILURE() << "no error";
    } catch (const WriteError& error) {
        EXPECT_EQ(std::string(error.what()), "Unable to write to " + bad);
    }
    EXPECT_EQ(folder.List(), std::set<std::string>{});
}

// Every entry of a write is set in memory, then the file is replaced once: a text the
// replacement refuses (here one beyond the size of a settings file) leaves the earlier file
// whole, with no entry of the failed write in it and no temporary file beside it.
TEST_F(SettingsFile, WriteFailureLeavesTheEarlierFileWhole) {
    SetExample(state, controls);
    WriteSettings(path, state, controls);
    const std::string before = ReadBytes(path);
    ASSERT_EQ(before, Lines(kExampleLines));

    controls.stepTimeText = "50";
    controls.freqEntries = {"1", "2", "3"};
    state.OutDeviceName = std::string(kMaxIniFileBytes, 'x');
    try {
        WriteSettings(path, state, controls);
        ADD_FAILURE() << "no error";
    } catch (const WriteError& error) {
        EXPECT_EQ(std::string(error.what()), "Unable to write to " + path);
    }
    EXPECT_EQ(ReadBytes(path), before);
    EXPECT_EQ(folder.List(), std::set<std::string>{"Default.ini"});
}

// A list of `count` entries from `first` on, the middle one selected.
void SetLongList(AppState& state, SettingsStandIn& controls, int count, int first) {
    controls.freqEntries.clear();
    for (int i = 0; i < count; ++i) {
        controls.freqEntries.push_back(std::to_string(first + i));
    }
    controls.freqIndex = count / 2;
    state.FreqCount = count;
}

// The names of the files moved into or created in a folder while `action` runs, as the
// kernel reports them (inotify): what a write does to the folder, seen from outside.
struct FolderEvents {
    std::multiset<std::string> created;
    std::multiset<std::string> movedIn;
};

template <typename Action>
FolderEvents WatchFolder(const std::string& folder, Action action) {
    FolderEvents events;
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch < 0 || ::inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
        ADD_FAILURE() << "inotify unavailable";
        return events;
    }
    action();
    alignas(inotify_event) char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(watch, buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        for (ssize_t at = 0; at < got;) {
            inotify_event event{};
            std::memcpy(&event, buffer + at, sizeof event);
            const std::string name(buffer + at + sizeof event);
            if ((event.mask & IN_Q_OVERFLOW) != 0) {
                ADD_FAILURE() << "events lost";
            }
            if ((event.mask & IN_CREATE) != 0) {
                events.created.insert(name);
            }
            if ((event.mask & IN_MOVED_TO) != 0) {
                events.movedIn.insert(name);
            }
            at += static_cast<ssize_t>(sizeof event + event.len);
        }
    }
    ::close(watch);
    return events;
}

TEST_F(SettingsFile, TenThousandEntriesAreOneReplacement) {
    SetExample(state, controls);
    WriteSettings(path, state, controls);
    SetLongList(state, controls, kMaxFreqEntries, 20);
    const FolderEvents events =
        WatchFolder(folder.path(), [&] { WriteSettings(path, state, controls); });
    EXPECT_EQ(events.movedIn, std::multiset<std::string>{"Default.ini"});
    EXPECT_EQ(events.created.size(), 1U) << "one temporary file";
    EXPECT_EQ(folder.List(), std::set<std::string>{"Default.ini"});

    const Reader r(path);
    ASSERT_EQ(r.state.FreqCount, kMaxFreqEntries);
    EXPECT_EQ(r.controls.freqEntries.front(), "     20");
    EXPECT_EQ(r.controls.freqEntries.back(), "  10019");
    EXPECT_EQ(r.state.Frequency, 20 + kMaxFreqEntries / 2);
    EXPECT_EQ(r.state.SampleRate, 48000);
}

// A writer killed (SIGKILL) at any moment of a loop of writes leaves one of the complete
// files, never a part of one; the next write removes the temporary file it left.
TEST_F(SettingsFile, KilledWriterLeavesAWholeFile) {
    // The files the writer produces, alternately: two lists of different lengths.
    SetExample(state, controls);
    SetLongList(state, controls, 3000, 100);
    WriteSettings(path, state, controls);
    const std::string first = ReadBytes(path);
    SetLongList(state, controls, 2000, 7000);
    WriteSettings(path, state, controls);
    const std::string second = ReadBytes(path);
    ASSERT_NE(first, second);

    std::mt19937 random(4711);
    int killedWithTemporary = 0;
    // At least 25 rounds, and on until some kill has hit a write in the middle (a slow build
    // spends longer between writes than in them), within a bound.
    for (int round = 0; round < 400 && (round < 25 || killedWithTemporary == 0); ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int i = 0;; ++i) {
                SetLongList(state, controls, i % 2 == 0 ? 3000 : 2000, i % 2 == 0 ? 100 : 7000);
                WriteSettings(path, state, controls);
            }
        }
        ::usleep(static_cast<useconds_t>(1000 + random() % 80000));
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));

        const std::string now = ReadBytes(path);
        ASSERT_TRUE(now == first || now == second)
            << "round " << round << ": a partial file of " << now.size() << " bytes";
        killedWithTemporary += folder.List().size() > 1 ? 1 : 0;

        // The next write removes what the killed one left.
        WriteSettings(path, state, controls);
        EXPECT_EQ(folder.List(), std::set<std::string>{"Default.ini"}) << "round " << round;
        ASSERT_EQ(ReadBytes(path), second);
    }
    // The kills hit writes in the middle, not only the gaps between them.
    EXPECT_GT(killedWithTemporary, 0);
}

TEST_F(SettingsFile, DefaultPathIsBesideTheExecutable) {
    EXPECT_EQ(DefaultSettingsPath("/opt/sonivel"), "/opt/sonivel/Default.ini");
    EXPECT_EQ(DefaultSettingsPath("/opt/sonivel/"), "/opt/sonivel/Default.ini");
    EXPECT_EQ(DefaultSettingsPath("/"), "/Default.ini");
}

// ---- The held level -------------------------------------------------------------------

TEST(SettingsHeldLevel, ClampedAndShownAsTheLevelBoxWould) {
    struct Case {
        double start;
        double level;
        const char* text;
    };
    const Case cases[] = {
        {-10.0, -10.0, "  -10.0"},
        {5.0, 0.0, "  0.0"},
        {-60.0, -50.0, "  -50.0"},
        {-12.34, -12.34, "  -12.3"},
    };
    TempFolder folder;
    for (const auto& c : cases) {
        AppState state;
        state.GenLevel = c.start;
        SettingsStandIn controls(state);
        ReadSettings(folder / "missing.ini", state, controls, controls.Recorder());
        ASSERT_EQ(controls.held.size(), 1U) << c.start;
        EXPECT_EQ(controls.held[0].level, c.level) << c.start;
        EXPECT_EQ(controls.held[0].values.genLevelText, c.text) << c.start;
    }
}

} // namespace
} // namespace sonivel
