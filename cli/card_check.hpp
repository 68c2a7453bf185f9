#pragma once
// The check command's own part: the sound-card test run over the real streams (one capture
// stream running throughout, each signal played once on the output), the limits file, and
// the report as text, one JSON document or one self-contained HTML page.

#include "audio/audio_system.hpp"
#include "cli/audio_adapter.hpp"
#include "cli/mailbox.hpp"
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
};

// Runs the test over the devices of `plan`; `opened` runs once both streams are open (the
// sound server may change a device's own rate for them), before anything is played, and
// `closing` once the run is over, however it ended, while both streams are still open (what
// `opened` changed on them is put back there). Throws DeviceError when a stream cannot be
// opened.
CheckOutcome RunCheck(AudioSystem& audio, const CheckPlan& plan, Mailbox& mailbox,
                      const std::function<void()>& opened = {},
                      const std::function<void()>& closing = {});

// A limits file's text: INI ("key = value" lines, an optional [limits] section, # and ;
// comments) or JSON (one object of numbers). Keys are CardLimitSpecs()'s; a key given
// replaces the default, and "none" (INI) or null (JSON) removes the bound. Throws
// std::invalid_argument naming the line or key at fault.
CardLimits ParseLimits(const std::string& text);

// The report's pieces. `warnings` are the set-up findings of the sound system and the run.
std::string CheckText(const CardResult& result, const std::vector<CardFigure>& figures,
                      const ResultSource& source);
std::string CheckJson(const CardResult& result, const std::vector<CardFigure>& figures,
                      const ResultSource& source);
std::string CheckHtml(const CardResult& result, const std::vector<CardFigure>& figures,
                      const ResultSource& source);

} // namespace sonivel::cli
