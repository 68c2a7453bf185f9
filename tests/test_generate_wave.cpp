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

class RecordingWaveOut : public WaveOut {
public:
    explicit RecordingWaveOut(Events& events)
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

struct FatalCalled : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The box a failed write asks for; the host's own ending is a throw here.
struct RecordingFatal {
    [[noreturn]] void Show(const std::string& boxText, const std::string& boxCaption) {
        text = boxText;
        caption = boxCaption;
        throw FatalCalled(boxText);
    }
    std::string text;
    std::string caption;
};

class RecordingHost : public GeneratorHost {
public:
    explicit RecordingHost(Events& events)
        : events_(events) {}

    void RedrawLamps() override { events_.push_back("lamps"); }
    std::string GeneratorCalibrationText() const override {
        events_.push_back("calibration");
        return calibration;
    }
    bool MuteLDown() const override {
        events_.push_back("muteL");
        return muteL;
    }
    bool MuteRDown() const override {
        events_.push_back("muteR");
        return muteR;
    }
    [[noreturn]] void ToneWriteFailed(const std::string& text,
                                      const std::string& caption) override {
        fatal.Show(text, caption);
    }

    std::string calibration = "0";
    bool muteL = false;
    bool muteR = false;
    RecordingFatal fatal;

private:
    Events& events_;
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
        auto out = std::make_shared<RecordingWaveOut>(events);
        out->buffer = state.LoopBuffer->data();
        waveOut = out.get();
        state.WaveOutHandle = out;
    }

    bool BufferUntouched() const {
        for (const std::int16_t value : *state.LoopBuffer) {
            if (value != kSentinel) {
                return false;
            }
        }
        return true;
    }

    Events events;
    AppState state;
    RecordingHost host{events};
    RecordingWaveOut* waveOut = nullptr;
};

TEST_F(GenerateWaveTest, StepsInOrder) {
    GenerateWave(state, host);
    EXPECT_EQ(events, (Events{"lamps", "reset", "calibration", "muteL", "muteR", "write"}));
    // Reset came before the fill, the write after it, with the loop's own header.
    EXPECT_EQ(waveOut->atReset.left1, kSentinel);
    EXPECT_EQ(waveOut->atWrite.left1, 1353);
    EXPECT_EQ(waveOut->atWrite.right1, 1353);
    EXPECT_EQ(waveOut->atWrite.left12, 10362);
    EXPECT_EQ(waveOut->writtenData, state.LoopBuffer->data());
    EXPECT_EQ(state.LoopBuffer->at(2 * 48000), 0);
    EXPECT_EQ(state.LoopBuffer->at(2 * 48001), kSentinel);
}

TEST_F(GenerateWaveTest, GeneratorOffOnlyRedrawsTheLamps) {
    state.GeneratorOn = false;
    host.calibration = "not a number";
    GenerateWave(state, host);
    EXPECT_EQ(events, (Events{"lamps"}));
    EXPECT_TRUE(BufferUntouched());
}

TEST_F(GenerateWaveTest, BadCalibrationLeavesTheOutputSilent) {
    for (const std::string text : {"abc", "", "1,5x", " "}) {
        events.clear();
        host.calibration = text;
        try {
            GenerateWave(state, host);
            ADD_FAILURE() << "no error for '" << text << "'";
        } catch (const ConvertError& error) {
            EXPECT_EQ(std::string(error.what()),
                      "'" + text + "' is not a valid floating point value");
        }
        EXPECT_EQ(events, (Events{"lamps", "reset", "calibration"})) << text;
        EXPECT_TRUE(BufferUntouched());
    }
    // The next rebuild tries again with the text the box then holds.
    events.clear();
    host.calibration = "0";
    GenerateWave(state, host);
    EXPECT_EQ(events.back(), "write");
}

TEST_F(GenerateWaveTest, FailedWriteIsFatal) {
    waveOut->writeResult = AudioResult::BadDevice;
    EXPECT_THROW(GenerateWave(state, host), FatalCalled);
    EXPECT_EQ(host.fatal.text, "Wave out error");
    EXPECT_EQ(host.fatal.caption, "error");
    EXPECT_EQ(events.back(), "write");
}

TEST_F(GenerateWaveTest, MuteStatesComeFromTheButtons) {
    host.muteL = true;
    GenerateWave(state, host);
    EXPECT_EQ(waveOut->atWrite.left1, 0);
    EXPECT_EQ(waveOut->atWrite.right1, 1353);

    host.muteL = false;
    host.muteR = true;
    GenerateWave(state, host);
    EXPECT_EQ(waveOut->atWrite.left1, 1353);
    EXPECT_EQ(waveOut->atWrite.right1, 0);

    // Both muted: a silent loop is still written and played.
    host.muteL = true;
    events.clear();
    GenerateWave(state, host);
    EXPECT_EQ(events.back(), "write");
    EXPECT_EQ(waveOut->atWrite.left12, 0);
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
        GenerateWave(state, host);
        EXPECT_EQ(waveOut->atWrite.left12, c.left12) << "'" << c.text << "'";
    }
}

TEST_F(GenerateWaveTest, UsesTheCurrentFrequencyLevelAndRate) {
    state.SampleRate = 44100;
    GenerateWave(state, host);
    EXPECT_EQ(state.LoopBuffer->at(2 * 1), 1471);
    // One second of loop: its last frame leads back into frame 0 as frame 0 leads into 1.
    EXPECT_EQ(state.LoopBuffer->at(2 * 44099), -1471);
    EXPECT_EQ(state.LoopBuffer->at(2 * 44100), 0);
    EXPECT_EQ(state.LoopBuffer->at(2 * 44101), kSentinel);

    state.Frequency = -1000;
    state.GenLevel = 0.0;
    state.SampleRate = 48000;
    GenerateWave(state, host);
    EXPECT_EQ(state.LoopBuffer->at(2 * 12), -32767);
}

TEST_F(GenerateWaveTest, WithoutPlaybackStreamOnlyTheTextIsChecked) {
    state.WaveOutHandle.reset();
    state.LoopBuffer.reset();
    GenerateWave(state, host);
    EXPECT_EQ(events, (Events{"lamps", "calibration"}));

    host.calibration = "x";
    EXPECT_THROW(GenerateWave(state, host), ConvertError);
}

TEST_F(GenerateWaveTest, WithoutBufferNothingIsReset) {
    state.LoopBuffer.reset();
    GenerateWave(state, host);
    EXPECT_EQ(events, (Events{"lamps", "calibration"}));
}

} // namespace
} // namespace sonivel
