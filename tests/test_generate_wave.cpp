// GenerateWave: the order of its steps against a recording host and playback stream, and
// its failure paths.

#include "core/app_state.hpp"
#include "core/streams.hpp"
#include "generator/generate_wave.hpp"
#include "platform/conversions.hpp"
#include "platform/errors.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace sonivel {
namespace {

constexpr std::int16_t kSentinel = 0x5a5a;

using Events = std::vector<std::string>;

// What the recording stream saw of the loop buffer when it was called.
struct Snapshot {
    std::int16_t left1 = 0;
    std::int16_t right1 = 0;
    std::int16_t left12 = 0;
};

Snapshot Take(const std::int16_t* data) {
    return {data[2], data[3], data[24]};
}

class RecordingOutput : public OutputStream {
public:
    explicit RecordingOutput(Events& events)
        : events_(events) {}

    void Reset() override {
        events_.push_back("reset");
        atReset = Take(buffer);
    }
    AudioResult Write(const ToneLoop& header) override {
        events_.push_back("write");
        writtenData = header.frames;
        atWrite = Take(header.frames);
        return writeResult;
    }

    const std::int16_t* buffer = nullptr;
    const std::int16_t* writtenData = nullptr;
    Snapshot atReset;
    Snapshot atWrite;
    AudioResult writeResult = AudioResult::Ok;

private:
    Events& events_;
};

// The tone's inputs as the window would give them.
struct ToneHost {
    std::string calibration = "0";
    bool muteL = false;
    bool muteR = false;
};

// The state as OpenStreams leaves it: a playback stream, its buffer (here full of a
// sentinel, so that a fill shows) and the header describing it; generator on, 1000 Hz,
// -10 dB, 48000.
class GenerateWaveTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetDecimalSeparator('.');
        state.Frequency = 1000;
        state.GenLevel = -10.0;
        state.SampleRate = 48000;
        state.GeneratorOn = true;
        state.LoopBuffer = std::make_shared<LoopBufferArea>();
        state.LoopBuffer->fill(kSentinel);
        state.Loop.frames = state.LoopBuffer->data();
        state.Loop.byteLength = 192000;
        auto out = std::make_shared<RecordingOutput>(events);
        out->buffer = state.LoopBuffer->data();
        output = out.get();
        state.OpenOutput = out;
    }

    bool BufferUntouched() const {
        for (const std::int16_t value : *state.LoopBuffer) {
            if (value != kSentinel) {
                return false;
            }
        }
        return true;
    }

    // The rebuild with the current frequency and level and the host's calibration and mutes.
    AudioResult Rebuild() {
        ToneInputs tone;
        tone.frequency = state.Frequency;
        tone.level = state.GenLevel;
        tone.calibrationText = host.calibration;
        tone.muteLeft = host.muteL;
        tone.muteRight = host.muteR;
        return GenerateWave(state, tone);
    }

    Events events;
    AppState state;
    ToneHost host;
    RecordingOutput* output = nullptr;
};

TEST_F(GenerateWaveTest, StepsInOrder) {
    Rebuild();
    EXPECT_EQ(events, (Events{"reset", "write"}));
    // Reset came before the fill, the write after it, with the loop's own header.
    EXPECT_EQ(output->atReset.left1, kSentinel);
    EXPECT_EQ(output->atWrite.left1, 1353);
    EXPECT_EQ(output->atWrite.right1, 1353);
    EXPECT_EQ(output->atWrite.left12, 10362);
    EXPECT_EQ(output->writtenData, state.LoopBuffer->data());
    EXPECT_EQ(state.LoopBuffer->at(2 * 48000), 0);
    EXPECT_EQ(state.LoopBuffer->at(2 * 48001), kSentinel);
}

TEST_F(GenerateWaveTest, GeneratorOffDoesNothing) {
    state.GeneratorOn = false;
    host.calibration = "not a number";
    Rebuild();
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(BufferUntouched());
}

TEST_F(GenerateWaveTest, BadCalibrationLeavesTheOutputSilent) {
    for (const std::string text : {"abc", "", "1,5x", " "}) {
        events.clear();
        host.calibration = text;
        try {
            Rebuild();
            ADD_FAILURE() << "no error for '" << text << "'";
        } catch (const ConvertError& error) {
            EXPECT_EQ(std::string(error.what()),
                      "'" + text + "' is not a valid floating point value");
        }
        EXPECT_EQ(events, (Events{"reset"})) << text;
        EXPECT_TRUE(BufferUntouched());
    }
    // The next rebuild tries again with the text the box then holds.
    events.clear();
    host.calibration = "0";
    Rebuild();
    EXPECT_EQ(events.back(), "write");
}

TEST_F(GenerateWaveTest, FailedWriteIsAnswered) {
    output->writeResult = AudioResult::BadDevice;
    EXPECT_EQ(Rebuild(), AudioResult::BadDevice);
    EXPECT_EQ(events.back(), "write");
}

TEST_F(GenerateWaveTest, MuteStatesSilenceTheirSide) {
    host.muteL = true;
    Rebuild();
    EXPECT_EQ(output->atWrite.left1, 0);
    EXPECT_EQ(output->atWrite.right1, 1353);

    host.muteL = false;
    host.muteR = true;
    Rebuild();
    EXPECT_EQ(output->atWrite.left1, 1353);
    EXPECT_EQ(output->atWrite.right1, 0);

    // Both muted: a silent loop is still written and played.
    host.muteL = true;
    events.clear();
    Rebuild();
    EXPECT_EQ(events.back(), "write");
    EXPECT_EQ(output->atWrite.left12, 0);
}

struct CalibrationCase {
    std::string text;
    std::int16_t left12; // the peak of the 1000 Hz tone at -10 dB
};

TEST_F(GenerateWaveTest, CalibrationTextSetsThePeak) {
    const std::vector<CalibrationCase> cases = {
        {" -1", 9235},
        {"0 ", 10362},
        {"10", 32767},
        {"1.5", 12315},
        // Beyond the range of a double: saturated, or silent.
        {"1e400", 32767},
        {"-1e400", 0}};
    for (const auto& c : cases) {
        host.calibration = c.text;
        Rebuild();
        EXPECT_EQ(output->atWrite.left12, c.left12) << "'" << c.text << "'";
    }
}

TEST_F(GenerateWaveTest, UsesTheCurrentFrequencyLevelAndRate) {
    state.SampleRate = 44100;
    Rebuild();
    EXPECT_EQ(state.LoopBuffer->at(2 * 1), 1471);
    // One second of loop: its last frame leads back into frame 0 as frame 0 leads into 1.
    EXPECT_EQ(state.LoopBuffer->at(2 * 44099), -1471);
    EXPECT_EQ(state.LoopBuffer->at(2 * 44100), 0);
    EXPECT_EQ(state.LoopBuffer->at(2 * 44101), kSentinel);

    state.Frequency = -1000;
    state.GenLevel = 0.0;
    state.SampleRate = 48000;
    Rebuild();
    EXPECT_EQ(state.LoopBuffer->at(2 * 12), -32767);
}

TEST_F(GenerateWaveTest, WithoutPlaybackStreamOnlyTheTextIsChecked) {
    state.OpenOutput.reset();
    state.LoopBuffer.reset();
    Rebuild();
    EXPECT_TRUE(events.empty());

    // Filled, not copied from a literal: g++ 12 at -O3 reports a false -Wrestrict for this
    // assignment (GCC bug 105329).
    host.calibration.assign(1, 'x');
    EXPECT_THROW(Rebuild(), ConvertError);
}

TEST_F(GenerateWaveTest, WithoutBufferNothingIsReset) {
    state.LoopBuffer.reset();
    Rebuild();
    EXPECT_TRUE(events.empty());
}

} // namespace
} // namespace sonivel
