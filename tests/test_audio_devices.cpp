// Device names and numbers, the start-up choice by saved name and the set-up dialog's lists.

#include "audio/device_choice.hpp"
#include "audio/loopback_backend.hpp"
#include "audio/open_streams.hpp"
#include "audio/pulse_backend.hpp"
#include "audio_test_support.hpp"

#include <gtest/gtest.h>

namespace sonivel {
namespace {

using testing::RecordingBox;
using testing::RecordingFatal;
using testing::TestBackend;
using testing::TestScript;

// The limit counts bytes, not characters, and a character that doesn't fit whole is dropped whole.
// With 29 x's the three-byte euro sign would end at byte 32, so only the 29 x's stay. With 28 it
// ends exactly at byte 31 and is kept, and just the y after it goes.
TEST(CutDeviceName, KeepsAtMost31BytesAndNeverSplitsACharacter) {
    struct Case {
        std::string in;
        std::string out;
    };
    const std::string thirtyOne(31, 'a');
    const std::string euro = "\xE2\x82\xAC"; // three bytes
    const Case cases[] = {
        {"", ""},
        {"Built-in Audio", "Built-in Audio"},
        {thirtyOne, thirtyOne},
        {thirtyOne + "bcd", thirtyOne},
        {std::string(29, 'x') + euro, std::string(29, 'x')}, // 32 bytes: € would be cut
        {std::string(28, 'x') + euro + "y", std::string(28, 'x') + euro}, // € ends at byte 31
        {std::string("Mic\0hidden", 10), "Mic"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CutDeviceName(c.in), c.out) << c.in;
    }
}

// Fixture with two backends in a fixed order: the scripted one first, the loopback second. Device
// numbers follow that order, so capture devices are 0 to 3 plus loopback 4, and playback devices
// are 0 and 1 plus loopback 2. The numbers expected in the tests below depend on it.
class DeviceTest : public ::testing::Test {
protected:
    DeviceTest() {
        // "Mic A" appears twice on purpose, so that the tests see how a repeated name is told
        // apart.
        script->captureNames = {"Mic A", "Line", "Mic A", "Monitor"};
        script->playbackNames = {"Speakers", "Headphones"};
        std::vector<std::unique_ptr<Backend>> backends;
        backends.push_back(std::make_unique<TestBackend>(script));
        backends.push_back(std::make_unique<LoopbackBackend>());
        audio = std::make_unique<AudioSystem>(std::move(backends));
    }
    // The script is shared with the test backend, so a test can change names or ids after the
    // audio system is built and still see them in its lists. It also records the device number of
    // the last capture open.
    std::shared_ptr<TestScript> script = std::make_shared<TestScript>();
    std::unique_ptr<AudioSystem> audio;
    AppState state;
    RecordingBox box;
};

// The second "Mic A" is listed as "Mic A (2)", while the scripted names themselves stay unchanged.
// The loopback comes last because its backend was added last.
TEST_F(DeviceTest, LoopbackIsTheLastDeviceOfBothLists) {
    EXPECT_EQ(audio->DeviceNames(Direction::Capture),
              (std::vector<std::string>{"Mic A", "Line", "Mic A (2)", "Monitor", "Loopback"}));
    EXPECT_EQ(audio->DeviceNames(Direction::Playback),
              (std::vector<std::string>{"Speakers", "Headphones", "Loopback"}));
}

// One number covers the devices of both backends. For capture, 0 to 3 reach the test backend and 4
// is the loopback; -1 is passed on to the first backend as -1. Other numbers outside the list are
// refused.
TEST_F(DeviceTest, DeviceNumbersRunAcrossTheBackendsAndMinusOneIsTheMainDefault) {
    const WaveFormat format = MakeStreamFormat(48000);
    BlockPoster drop = [](std::unique_ptr<CaptureBlock>) {};
    std::shared_ptr<CaptureStream> in;
    EXPECT_EQ(audio->OpenCapture(-1, format, drop, in), AudioResult::Ok);
    EXPECT_EQ(script->lastCaptureDevice, -1);
    EXPECT_EQ(audio->OpenCapture(3, format, drop, in), AudioResult::Ok);
    EXPECT_EQ(script->lastCaptureDevice, 3);
    // A marker that no open would store. If it is still there after device 4 is opened, the call
    // went to the loopback and did not reach the test backend.
    script->lastCaptureDevice = -99;
    EXPECT_EQ(audio->OpenCapture(4, format, drop, in), AudioResult::Ok); // the loopback
    EXPECT_EQ(script->lastCaptureDevice, -99);
    EXPECT_NE(audio->OpenCapture(5, format, drop, in), AudioResult::Ok);
    // The stream from the successful open of device 4 was still held here, so a failed open must
    // also empty the caller's pointer.
    EXPECT_FALSE(in);
    EXPECT_NE(audio->OpenCapture(-2, format, drop, in), AudioResult::Ok);
    // Playback has three devices, so 3 is one past the end and the number is what gets refused.
    // Device 2 in the next check exists, so there the result must blame the format instead.
    EXPECT_EQ(audio->QueryFormat(Direction::Playback, 3, format), AudioResult::BadDevice);
    EXPECT_EQ(audio->QueryFormat(Direction::Playback, 2, MakeStreamFormat(10'000'000)),
              AudioResult::BadFormat);
}

// Each row gives the saved names, the numbers expected from them and how many boxes appear. A name
// that isn't found costs one box and falls back to device 0, so "Gone" with "Gone too" gives two
// boxes and 0 for both.
TEST_F(DeviceTest, StartUpChoiceBySavedName) {
    struct Case {
        const char* in;
        const char* out;
        std::int32_t inIndex;
        std::int32_t outIndex;
        std::size_t boxes;
    };
    const Case cases[] = {
        {"", "", 0, 0, 0},
        {"Mic A", "Headphones", 0, 1, 0}, // two devices named "Mic A": the second is "Mic A (2)"
        {"Mic A (2)", "Speakers", 2, 0, 0},
        {"Line", "Loopback", 1, 2, 0},
        {"Loopback", "", 4, 0, 0},
        {"mic a", "Speakers", 0, 0, 1}, // names compare exactly, case included
        {"Gone", "Gone too", 0, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        state.InDeviceName = c.in;
        state.OutDeviceName = c.out;
        // 7 lies outside both lists (five inputs, three outputs), so a choice that left the number
        // alone would be caught.
        state.InDeviceIndex = 7;
        state.OutDeviceIndex = 7;
        box.shown.clear();
        box.Show(ChooseDevicesAtStartUp(state, *audio));
        EXPECT_EQ(state.InDeviceIndex, c.inIndex);
        EXPECT_EQ(state.OutDeviceIndex, c.outIndex);
        EXPECT_EQ(box.shown.size(), c.boxes);
        EXPECT_EQ(state.InDeviceName, c.in); // the names stay as they were
        EXPECT_EQ(state.OutDeviceName, c.out);
    }
}

// The steps are tried in order, and the first that decides wins. A cut name counts only if exactly
// one device's name cuts to it: oldCut fits devices 1 and 2, so the answer is -1 rather than a
// guess between them.
TEST(FindDevice, SavedIdFirstThenExactNameThenTheOneDeviceAnOldCutNameFits) {
    // Two descriptions that share their first 31 bytes, as two outputs of one card do.
    const std::string analog = "Family 17h/19h HD Audio Controller Analog Stereo";
    const std::string digital = "Family 17h/19h HD Audio Controller Digital Stereo (IEC958)";
    const std::string oldCut = "Family 17h/19h HD Audio Control"; // what older versions saved
    // The first 31 bytes end with the space before the long dash, and no other device here starts
    // that way, so the cut name leads to device 3.
    const std::string longUsb = "USB Audio Interface Pro 24/192 — Line Outputs 1/2";
    const std::vector<DeviceInfo> devices{
        {"Mic", "alsa_input.mic"},
        {analog, "alsa_output.pci.analog-stereo"},
        {digital, "alsa_output.pci.iec958-stereo"},
        {longUsb, "alsa_output.usb.line"},
        {"Mic (2)", "alsa_input.usb.mic"},
        {"Loopback", ""},
    };
    // Makes sure that both names really cut to the same 31 bytes; otherwise the case where two
    // devices fit would prove nothing.
    ASSERT_EQ(CutDeviceName(analog), oldCut);
    ASSERT_EQ(CutDeviceName(digital), oldCut);
    struct Case {
        const char* what;
        std::string id;
        std::string name;
        std::int32_t found;
    };
    const Case cases[] = {
        {"the id wins over the name", "alsa_output.pci.iec958-stereo", analog, 2},
        // An id beside an empty name (written by an older version for a device nobody chose)
        // chose nothing: the default device, whichever the system has now.
        {"an id without a name: device 0", "alsa_output.pci.analog-stereo", "", 0},
        {"an unknown id falls back to the name", "gone", analog, 1},
        {"exact full name", "", digital, 2},
        {"a cut name two devices fit finds none", "", oldCut, -1},
        {"a cut name one device fits", "", CutDeviceName(longUsb), 3},
        {"a prefix that is not a 31-byte cut finds none", "", "Mi", -1},
        {"a suffixed duplicate by name", "", "Mic (2)", 4},
        {"an empty name and no id: device 0", "", "", 0},
        {"nothing matches", "", "Gone", -1},
        {"the loopback by name", "", "Loopback", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(FindDevice(devices, c.id, c.name), c.found);
    }
}

// A cut name can be shorter than 31 bytes, so a saved name can't be recognised by its length
// alone. Here the saved 30 bytes equal what CutDeviceName makes of device 1's name, whereas "Mi"
// in the test above is no device's cut.
TEST(FindDevice, ACutNameThatSplitWouldSplitACharacterStillFindsItsDevice) {
    // 30 ASCII bytes, then a two-byte character across the 31st byte: the old cut kept 30.
    const std::string name = std::string(30, 'x') + "\xC3\xA9 Stereo";
    const std::vector<DeviceInfo> devices{{"Other", ""}, {name, "id"}};
    EXPECT_EQ(CutDeviceName(name), std::string(30, 'x'));
    EXPECT_EQ(FindDevice(devices, "", std::string(30, 'x')), 1);
}

TEST_F(DeviceTest, DuplicateDescriptionsGetASuffixAndTheIdsStayWithTheirDevices) {
    // Suffixes are given in list order and must avoid names already taken. The second "Card"
    // becomes "Card (2)", so the third device, really called that, becomes "Card (2) (2)". For the
    // last one (2) is taken, so it gets "Card (3)".
    script->captureNames = {"Card", "Card", "Card (2)", "Card"};
    const std::vector<std::string> names = audio->DeviceNames(Direction::Capture);
    EXPECT_EQ(names, (std::vector<std::string>{"Card", "Card (2)", "Card (2) (2)", "Card (3)",
                                               "Loopback"}));
    const std::vector<DeviceInfo> devices = audio->Devices(Direction::Capture);
    // Both lists must have the same length before the loop indexes one by the size of the other.
    ASSERT_EQ(devices.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(devices[i].name, names[i]);
    }
}

// The saved names alone would give input 1 and output 0. The ids point to input 2 and output 1
// instead, so the numbers show which of the two decided.
TEST_F(DeviceTest, StartUpChoiceTakesTheSavedIdFirst) {
    script->captureIds = {"mic.a", "line", "mic.b", "monitor"};
    script->playbackIds = {"speakers", "phones"};
    state.InDeviceName = "Line";
    state.OutDeviceName = "Speakers";
    box.Show(ChooseDevicesAtStartUp(state, *audio, "mic.b", "phones"));
    EXPECT_EQ(state.InDeviceIndex, 2);
    EXPECT_EQ(state.OutDeviceIndex, 1);
    EXPECT_EQ(DeviceIdOf(*audio, Direction::Capture, 2), "mic.b");
    // Playback has no device 7; asking for its id gives an empty string rather than an error.
    EXPECT_EQ(DeviceIdOf(*audio, Direction::Playback, 7), "");
    // An id no device has: the name decides.
    box.Show(ChooseDevicesAtStartUp(state, *audio, "gone", "gone"));
    EXPECT_EQ(state.InDeviceIndex, 1);
    EXPECT_EQ(state.OutDeviceIndex, 0);
    EXPECT_TRUE(box.shown.empty());
}

TEST(SoundSystem, TheLineNamesTheServerAndItsVersion) {
    EXPECT_EQ(PulseSoundSystem("pulseaudio", "16.1"), "PulseAudio 16.1");
    // The server name already carries the PipeWire part in brackets. The result puts the version
    // straight after "PulseAudio" and the PipeWire part behind it, without the brackets.
    EXPECT_EQ(PulseSoundSystem("PulseAudio (on PipeWire 0.3.65)", "15.0.0"),
              "PulseAudio 15.0.0 on PipeWire 0.3.65");
    std::vector<std::unique_ptr<Backend>> loopbackOnly;
    loopbackOnly.push_back(std::make_unique<LoopbackBackend>());
    EXPECT_EQ(AudioSystem(std::move(loopbackOnly)).SoundSystemLine(), "Sound system: Loopback");
    EXPECT_EQ(
        MakeAudioSystem(AudioChoice::Loopback, std::chrono::milliseconds(0))->SoundSystemLine(),
        "Sound system: Loopback");
}

// The words are matched exactly, case included. An unknown word gives nullopt, which is distinct
// from Automatic, so ChooseAudioSystem can warn about it and still choose as usual.
TEST(SoundSystem, TheEnvironmentChoiceIsOneOfThreeWordsOrNothing) {
    EXPECT_EQ(ParseAudioChoice(nullptr), AudioChoice::Automatic);
    EXPECT_EQ(ParseAudioChoice(""), AudioChoice::Automatic);
    EXPECT_EQ(ParseAudioChoice("pulse"), AudioChoice::Pulse);
    EXPECT_EQ(ParseAudioChoice("alsa"), AudioChoice::Alsa);
    EXPECT_EQ(ParseAudioChoice("loopback"), AudioChoice::Loopback);
    EXPECT_EQ(ParseAudioChoice("Pulse"), std::nullopt);
    EXPECT_EQ(ParseAudioChoice("jack"), std::nullopt);
}

// The one choice of the sound system, with no sound server answering (an absent socket):
// the option over the environment, what was asked and by what, and whether the result is a
// fallback, as the window's Set-up line and sonivel-cli report it.
TEST(SoundSystem, OneChoiceSaysWhereItCameFrom) {
    const char* oldServer = std::getenv("PULSE_SERVER");
    // Copied before setenv runs, because the pointer from getenv may no longer be valid once the
    // environment changes. Afterwards oldServer only tells whether the variable was set at all.
    const std::string savedServer = oldServer != nullptr ? oldServer : "";
    setenv("PULSE_SERVER", "unix:/nonexistent/sonivel-no-server", 1);
    struct Case {
        std::optional<AudioChoice> option;
        const char* environment;
        AudioChoice asked;
        std::string askedBy;
        bool fallback;
        std::string main;
        std::string line;
        std::string warning;
    };
    const std::string none = "Sound system: ALSA (no sound server answered)";
    const std::vector<Case> cases{
        {std::nullopt, nullptr, AudioChoice::Automatic, "", true, "ALSA", none, ""},
        {std::nullopt, "", AudioChoice::Automatic, "", true, "ALSA", none, ""},
        {AudioChoice::Pulse, nullptr, AudioChoice::Pulse, "--audio", true, "ALSA", none, ""},
        {std::nullopt, "alsa", AudioChoice::Alsa, "SONIVEL_AUDIO", false, "ALSA",
         "Sound system: ALSA", ""},
        {AudioChoice::Loopback, "alsa", AudioChoice::Loopback, "--audio", false, "Loopback",
         "Sound system: Loopback", ""},
        {std::nullopt, "jack", AudioChoice::Automatic, "", true, "ALSA", none,
         "SONIVEL_AUDIO=jack is not one of pulse, alsa, loopback; choosing the sound system as "
         "usual"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line + " / " + c.askedBy + " / " + (c.environment ? c.environment : "-"));
        const auto system =
            ChooseAudioSystem(c.option, c.environment, std::chrono::milliseconds(200));
        ASSERT_NE(system, nullptr);
        const AudioOrigin& origin = system->Origin();
        EXPECT_EQ(origin.asked, c.asked);
        EXPECT_EQ(origin.askedBy, c.askedBy);
        EXPECT_EQ(origin.fallback, c.fallback);
        // The reason is filled only for a fallback, so a system that was asked for directly must
        // not carry one.
        EXPECT_EQ(origin.reason, c.fallback ? "no sound server answered" : "");
        EXPECT_EQ(origin.warning, c.warning);
        EXPECT_EQ(system->MainName(), c.main);
        EXPECT_EQ(system->SoundSystemLine(), c.line);
        // The built-in Loopback (the last device) is a fallback unless it was asked for.
        const auto inputs =
            static_cast<std::int32_t>(system->DeviceNames(Direction::Capture).size());
        // Keeps the last index, inputs - 1, from going negative in the check below.
        ASSERT_GT(inputs, 0);
        EXPECT_EQ(system->DeviceSystems(Direction::Capture).back(), "Loopback");
        // This is separate from origin.fallback: with "alsa" in the environment the system itself
        // is no fallback, yet its Loopback device still counts as one.
        EXPECT_EQ(system->IsFallbackDevice(Direction::Capture, inputs - 1),
                  c.asked != AudioChoice::Loopback);
    }
    if (oldServer != nullptr) {
        setenv("PULSE_SERVER", savedServer.c_str(), 1);
    } else {
        // A variable that was absent before is removed again, not left behind as an empty value.
        unsetenv("PULSE_SERVER");
    }
}

// The text is compared byte for byte: two spaces on each side of the quoted name, line breaks
// written as LF then CR, and a caption that starts with a space.
TEST_F(DeviceTest, TheNotFoundBoxHasTheExactBytesInputFirst) {
    state.InDeviceName = "USB Mic";
    state.OutDeviceName = "USB Out";
    box.Show(ChooseDevicesAtStartUp(state, *audio));
    ASSERT_EQ(box.shown.size(), 2u);
    EXPECT_EQ(box.shown[0].text, std::string("Input device  \"USB Mic\"  not found.") +
                                     "\x0A\x0D\x0A\x0D" + "The default device will be used.");
    EXPECT_EQ(box.shown[0].caption, " Sonivel Error");
    EXPECT_EQ(box.shown[1].text, std::string("Output device  \"USB Out\"  not found.") +
                                     "\x0A\x0D\x0A\x0D" + "The default device will be used.");
    EXPECT_EQ(box.shown[1].caption, " Sonivel Error");
}

// This system has no loopback, so with the scripted names cleared the input list is empty. The
// number still becomes 0, although there is no device 0, so callers can't take it as proof that a
// device exists.
TEST_F(DeviceTest, NoCaptureDeviceAtAllGivesTheBoxThenDeviceZero) {
    std::vector<std::unique_ptr<Backend>> backends;
    script->captureNames.clear();
    backends.push_back(std::make_unique<TestBackend>(script));
    AudioSystem bare(std::move(backends));
    state.InDeviceName = "Mic A";
    box.Show(ChooseDevicesAtStartUp(state, bare));
    EXPECT_EQ(state.InDeviceIndex, 0);
    ASSERT_EQ(box.shown.size(), 1u);
}

// The selection equals the device number while that number is inside the list, and is -1
// otherwise. With several devices listed, an unusable number is only not selected: 9 stays in the
// state.
TEST_F(DeviceTest, SetupListsInDeviceOrderWithTheCurrentSelection) {
    state.InDeviceIndex = 3;
    state.OutDeviceIndex = 9; // no such entry: nothing selected
    const SetupDeviceLists lists = FillDeviceLists(state, *audio);
    EXPECT_EQ(lists.inputNames, audio->DeviceNames(Direction::Capture));
    EXPECT_EQ(lists.outputNames, audio->DeviceNames(Direction::Playback));
    EXPECT_EQ(lists.inputSelection, 3);
    EXPECT_EQ(lists.outputSelection, -1);
    EXPECT_EQ(state.OutDeviceIndex, 9);
    state.InDeviceIndex = -1;
    EXPECT_EQ(FillDeviceLists(state, *audio).inputSelection, -1);
}

// With a single entry in each list the state itself is changed: -1 and 5 both become 0, and the
// selection then follows from the new number. This differs from the test above, where 9 was kept.
TEST_F(DeviceTest, FewerThanTwoDevicesSetTheNumberToZeroBeforeSelecting) {
    std::vector<std::unique_ptr<Backend>> backends;
    backends.push_back(std::make_unique<LoopbackBackend>());
    AudioSystem loopbackOnly(std::move(backends));
    state.InDeviceIndex = -1;
    state.OutDeviceIndex = 5;
    const SetupDeviceLists lists = FillDeviceLists(state, loopbackOnly);
    EXPECT_EQ(state.InDeviceIndex, 0);
    EXPECT_EQ(state.OutDeviceIndex, 0);
    EXPECT_EQ(lists.inputSelection, 0);
    EXPECT_EQ(lists.outputNames, std::vector<std::string>{"Loopback"});
}

// A saved device that is still listed, by name or by id, is selected in the plain list. One that
// is not gets an extra entry at the end marked "(unavailable)", and inputKept gives its position,
// or -1 when none was added. Five devices fill 0 to 4, so the extra entry is 5.
TEST_F(DeviceTest, ListsWhileLostKeepTheSavedDevicesInsteadOfReplacingThem) {
    // The streams are lost: what the lists offer must never pass for the saved device.
    struct Case {
        const char* what;
        std::string name;
        std::string id;
        std::vector<std::string> names; // the input list shown
        std::int32_t selection;
        std::int32_t kept;
    };
    const std::vector<std::string> listed{"Mic A", "Line", "Mic A (2)", "Monitor", "Loopback"};
    // Works on a copy, so that the rows without an extra entry still compare against the plain
    // list.
    auto with = [&listed](const std::string& extra) {
        std::vector<std::string> names = listed;
        names.push_back(extra);
        return names;
    };
    const Case cases[] = {
        {"a listed device is selected", "Line", "", listed, 1, -1},
        {"a device listed under its identity", "Old Name", "id.monitor", listed, 3, -1},
        {"the Loopback the user chose", "Loopback", "", listed, 4, -1},
        {"a device not listed gets its kept entry", "USB Mic", "usb.mic",
         with("USB Mic (unavailable)"), 5, 5},
        {"the default device is gone with the system", "", "", with("Default device (unavailable)"),
         5, 5},
    };
    // Ids line up with captureNames by position, so "id.monitor" belongs to "Monitor" at 3. "Old
    // Name" matches no entry, so that row can only succeed through the id.
    script->captureIds = {"", "", "", "id.monitor"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        state.InDeviceName = c.name;
        state.InDeviceId = c.id;
        state.InDeviceIndex = 7;
        state.OutDeviceIndex = 7;
        // The last argument says that the streams are lost. The numbers were set to 7 beforehand,
        // outside both lists, so any attempt to correct them would show.
        const SetupDeviceLists lists = FillDeviceLists(state, *audio, true);
        EXPECT_EQ(lists.inputNames, c.names);
        EXPECT_EQ(lists.inputSelection, c.selection);
        EXPECT_EQ(lists.inputKept, c.kept);
        EXPECT_EQ(state.InDeviceIndex, 7); // no number is changed while lost
        EXPECT_EQ(state.OutDeviceIndex, 7);
    }
}

} // namespace
} // namespace sonivel
