#pragma once
// The check command's own part: the sound-card test run over the real streams (one capture
// stream running throughout, each signal played once on the output), the limits file, and
// the report as text, one JSON document or one self-contained HTML page.

#include "audio/audio_system.hpp"
#include "audio/mailbox.hpp"
#include "audio/measure_session.hpp"
#include "cli/audio_adapter.hpp"
#include "measure/card_report.hpp"
#include "measure/card_test.hpp"
#include "measure/result_source.hpp"

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace sonivel::cli {

struct CheckPlan {
    CardTestPlan card;
    std::int32_t calFactorLeft = 32768;
    std::int32_t calFactorRight = 32768;
    DeviceEntry input;
    DeviceEntry output;
};

struct CheckOutcome {
    CardResult result;
    bool interrupted = false;
    std::optional<std::string> failure; // a device failed during the run
    // Both streams' sample format: 32-bit float where the sound system offers it for both
    // devices (MeasuringSampleFormat), else 16-bit.
    SampleFormat sample = SampleFormat::S16;
};

// Runs the test over the devices of `plan` (a MeasureSession and its CardPlayAndCapture);
// `opened` runs once both streams are open (the sound server may change a device's own rate
// for them), before anything is played, and `closing` once the run is over, however it ended,
// while both streams are still open (what `opened` changed on them is put back there). Throws
// DeviceError when a stream cannot be opened.
CheckOutcome RunCheck(AudioSystem& audio, const CheckPlan& plan, Mailbox& mailbox,
                      const std::function<void()>& opened = {},
                      const std::function<void()>& closing = {});

// The limits file's reader (measure/card_report.hpp).
inline CardLimits ParseLimits(const std::string& text) {
    return ParseCardLimits(text);
}

// The report's pieces. `warnings` are the set-up findings of the sound system and the run.
std::string CheckText(const CardResult& result, const std::vector<CardFigure>& figures,
                      const ResultSource& source);
std::string CheckJson(const CardResult& result, const std::vector<CardFigure>& figures,
                      const ResultSource& source);
// The self-contained HTML page (measure/card_report.hpp), as the window saves it too.
inline std::string CheckHtml(const CardResult& result, const std::vector<CardFigure>& figures,
                             const ResultSource& source) {
    return CardReportHtml(result, figures, source);
}

} // namespace sonivel::cli
