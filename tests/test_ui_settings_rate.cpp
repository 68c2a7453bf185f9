// The main window and a sample rate from the settings file that the program does not offer: it
// is replaced by 48000 with a message naming the file's value, and the streams open at 48000;
// an offered rate, or one that is no number, starts without a word.

#include "main_window_fixture.hpp"

#include <fstream>

namespace sonivel::testing {
namespace {

class SettingsRate : public MainWindowTest {};

TEST_F(SettingsRate, ARateTheProgramDoesNotOfferBecomes48000WithAMessage) {
    struct Case {
        std::string value; // SampleRate= in the file
        std::int32_t rate; // the rate in use
        std::string named; // the value the message names (empty: no message)
    };
    const Case cases[] = {
        {"1", 48000, "1"},    {"-48000", 48000, "-48000"}, {"22050", 48000, "22050"},
        {"0", 48000, "0"},    {"384000", 48000, "384000"}, {"96000", 96000, ""},
        {"44100", 44100, ""}, {"fast", 48000, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("SampleRate=" + c.value);
        form.reset();
        prompts.messages.clear();
        state = AppState{};
        std::ofstream(SettingsFile(), std::ios::binary)
            << "[Form]\r\nSampleRate=" << c.value << "\r\n";
        Create();
        EXPECT_EQ(state.SampleRate, c.rate);
        EXPECT_EQ(device->CaptureRate(), c.rate);
        EXPECT_NE(state.OpenInput, nullptr);
        EXPECT_TRUE(prompts.fatals.empty());
        if (c.named.empty()) {
            EXPECT_TRUE(prompts.messages.empty());
            continue;
        }
        ASSERT_EQ(prompts.messages.size(), 1U);
        EXPECT_EQ(prompts.messages[0].text,
                  "The sample rate " + c.named + " in \"" + SettingsFile() +
                      "\" is not one Sonivel offers (44100, 48000, 96000 or 192000).\n\nThe "
                      "rate 48000 is used.");
        EXPECT_EQ(prompts.messages[0].caption, " Sonivel Error");
        // The file gets the rate in use at the next write.
        Ui().exitAction->trigger();
        const std::string written = ReadBytes(SettingsFile());
        EXPECT_NE(written.find("SampleRate=48000\r\n"), std::string::npos) << written;
    }
}

} // namespace
} // namespace sonivel::testing
