// The generator's signal chosen on the real main window (Measure -> Generator Signal): the
// loop written is the chosen signal's at the generator's level and mutes, the sine comes back
// bit for bit, a response run plays sines whatever is chosen and gives the choice back, and
// the choice goes into the settings file and comes back from it.

#include "generator_window_fixture.hpp"

#include "find_control.hpp"
#include "generator/signal.hpp"
#include "generator/tone.hpp"
#include "settings/settings_file.hpp"

#include <QAction>

namespace sonivel::testing {
namespace {

std::vector<std::int16_t> Expected(Signal signal, std::int32_t frequency, double level,
                                   bool muteR = false) {
    std::vector<std::int16_t> loop(ToneLoopValues(48000));
    FillSignalLoop(signal, frequency, level, 0.0, false, muteR, 48000, loop.data());
    loop.resize(static_cast<std::size_t>(LoopFrames(48000)) * 2); // one play's frames
    return loop;
}

class GeneratorSignalTest : public GeneratorWindowTest {
protected:
    QAction* Action(const char* key) {
        auto* action = form->findChild<QAction*>(QString("signal_") + QString::fromLatin1(key));
        EXPECT_NE(action, nullptr) << key;
        return action;
    }
};

TEST_F(GeneratorSignalTest, TheChosenSignalPlaysAtTheLevelAndTheSineComesBack) {
    EXPECT_TRUE(Action("sine")->isChecked());
    Click(Ui().outputOn);
    const std::vector<std::int16_t> sine = LastLoop().values;
    EXPECT_EQ(sine, Expected(Signal::Sine, state.Frequency, -10.0));

    Click(Ui().muteRight);
    for (const char* key : {"pink", "white", "sweep"}) {
        SCOPED_TRACE(key);
        const std::size_t written = out->loops.size();
        Action(key)->trigger();
        EXPECT_TRUE(Action(key)->isChecked());
        EXPECT_FALSE(Action("sine")->isChecked());
        ASSERT_EQ(out->loops.size(), written + 1); // rebuilt at once
        EXPECT_EQ(LastLoop().values, Expected(*SignalFromKey(key), state.Frequency, -10.0, true));
        EXPECT_EQ(LastLoop().peakR, 0);
    }
    Click(Ui().muteRight);
    Action("sine")->trigger();
    EXPECT_EQ(LastLoop().values, sine);

    // Off: a choice waits for the next On.
    Click(Ui().outputOff);
    const std::size_t written = out->loops.size();
    Action("pink")->trigger();
    EXPECT_EQ(out->loops.size(), written);
    Click(Ui().outputOn);
    EXPECT_EQ(LastLoop().values, Expected(Signal::PinkNoise, state.Frequency, -10.0));
}

TEST_F(GeneratorSignalTest, AResponseRunPlaysSinesAndGivesTheChoiceBack) {
    Click(Ui().outputOn);
    Action("white")->trigger();
    MeasureHost& host = *form;
    // The run measures on the devices handed over (its own tones are sines); the window's
    // output stays silent meanwhile.
    const std::size_t written = out->loops.size();
    std::unique_ptr<ResponseDevice> handed = host.BeginMeasuring();
    ASSERT_NE(handed, nullptr);
    EXPECT_FALSE(state.GeneratorOn);
    EXPECT_EQ(out->loops.size(), written);
    handed.reset();
    host.EndMeasuring();
    EXPECT_TRUE(Action("white")->isChecked());
    // The streams open again, and the reopened output plays the choice.
    ASSERT_TRUE(state.GeneratorOn);
    ASSERT_NE(state.OpenOutput, nullptr);
    ASSERT_TRUE(state.LoopBuffer);
    const std::vector<std::int16_t> expected = Expected(Signal::WhiteNoise, state.Frequency, -10.0);
    EXPECT_EQ(std::vector<std::int16_t>(state.LoopBuffer->begin(),
                                        state.LoopBuffer->begin() +
                                            static_cast<std::ptrdiff_t>(expected.size())),
              expected);
}

TEST_F(GeneratorSignalTest, TheChoiceIsSavedAndReadBack) {
    Action("sweep")->trigger();
    const std::string path = folder / "bench.cfg";
    prompts.saveAnswers.push_back(path);
    Ui().saveSettingsAction->trigger();
    EXPECT_NE(ReadBytes(path).find("Signal=sweep\r\n"), std::string::npos);
    Action("sine")->trigger();
    prompts.openAnswers.push_back(path);
    Ui().loadSettingsAction->trigger();
    ASSERT_TRUE(prompts.openAnswers.empty());
    EXPECT_TRUE(Action("sweep")->isChecked());
    // The load opened the streams again: the recorder stands in for the new output too.
    state.OpenOutput = out;
    Click(Ui().outputOn);
    EXPECT_EQ(LastLoop().values, Expected(Signal::Sweep, state.Frequency, state.GenLevel));
}

} // namespace
} // namespace sonivel::testing
