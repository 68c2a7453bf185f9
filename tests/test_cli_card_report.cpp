// The check command's limits file (INI and JSON, defaults, removal, errors naming the line or
// key) and its reports of a run over a straight 16-bit wire: the JSON's figures and the HTML
// page, self-contained, with its three pictures and where the result came from.

#include "cli/card_check.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <stdexcept>

namespace sonivel::cli {
namespace {

TEST(CardLimits, IniAndJsonSetAndRemoveBounds) {
    const CardLimits defaults = DefaultCardLimits();
    // Every limit in the spec list has a default, so the map starts full and a file can only
    // change or remove entries.
    EXPECT_EQ(defaults.size(), CardLimitSpecs().size());
    // One text covers the INI forms together: both comment signs, the section header, blanks
    // around names and values, an empty line, and a pair with no spaces at all.
    const CardLimits ini = ParseLimits("# bench 3\n[limits]\n thd_db = -90.5 \n; old\n"
                                       "latency_ms = none\n\ncrosstalk_db=-100\n");
    EXPECT_EQ(ini.at("thd_db"), -90.5);
    EXPECT_EQ(ini.at("crosstalk_db"), -100.0);
    // "none" erases the entry instead of storing a special number, so a missing key is what stands
    // for no bound.
    EXPECT_EQ(ini.count("latency_ms"), 0U);
    EXPECT_EQ(ini.at("thdn_db"), defaults.at("thdn_db"));
    // The leading space shows that JSON is still recognised when the brace is not the first
    // character. Here null does what "none" does in the INI form.
    const CardLimits json = ParseLimits(" {\"noise_a_db\": -95, \"phase_deg\": null}");
    EXPECT_EQ(json.at("noise_a_db"), -95.0);
    EXPECT_EQ(json.count("phase_deg"), 0U);
    EXPECT_EQ(ParseLimits(""), defaults);
}

TEST(CardLimits, BadFilesAreRefusedNamingTheFault) {
    struct Case {
        const char* text;
        // A fragment that has to occur somewhere in the exception's text, so the wording around it
        // may change freely.
        const char* named;
    };
    for (const Case& c :
         {Case{"thd_db = -80\nthd = -80\n", "line 2: 'thd' is not a limit"},
          Case{"thd_db -80\n", "line 1: not 'name = value'"},
          Case{"thd_db = -80dB\n", "line 1: '-80dB' is not a number"},
          Case{"thd_db = nan\n", "'nan' is not a number"},
          Case{"[bounds]\n", "line 1: the only section is [limits]"},
          Case{"{\"thd_db\": \"-80\"}", "'thd_db': the limit is not a number"},
          Case{"{\"thd_db\": -80,}", "not valid JSON"}, Case{"{\"x\": 1}", "'x' is not a limit"}}) {
        try {
            ParseLimits(c.text);
            // Reached only when nothing was thrown. It records the failure without leaving the
            // loop, so the remaining cases still run.
            ADD_FAILURE() << c.text << " was taken";
        } catch (const std::invalid_argument& error) {
            EXPECT_NE(std::string(error.what()).find(c.named), std::string::npos)
                << c.text << ": " << error.what();
        }
    }
}

// A straight wire at 16 bits, 300 frames of round trip.
CardResult WireRun() {
    const PlayAndCapture wire = [](const StereoSignal& s, std::int64_t frames) {
        StereoSignal out;
        // The pre-roll is added on top of the 300 frames because the run reports its latency
        // without it: the report test expects exactly 300.
        const std::int64_t delay = CardPreRollFrames(48000) + 300;
        for (std::int64_t i = 0; i < frames; ++i) {
            const std::int64_t j = i - delay;
            // Frames before the delayed start or past the signal's end are silence, which keeps
            // the capture exactly as long as was asked for.
            const bool in = j >= 0 && j < s.Frames();
            // Scaling up by 32767 and down by 32768 mimics a 16-bit path: 1.0 becomes 32767 /
            // 32768, and 0.5 becomes 16383.5, rounds to 16384 and returns as 0.5.
            out.Left.push_back(
                in ? std::round(s.Left[static_cast<std::size_t>(j)] * 32767.0) / 32768.0 : 0.0);
            out.Right.push_back(
                in ? std::round(s.Right[static_cast<std::size_t>(j)] * 32767.0) / 32768.0 : 0.0);
        }
        return out;
    };
    // The default options have to mean 48000 Hz, since the wire works out its pre-roll for that
    // rate.
    return RunCardTest({}, wire);
}

// The device names hold <, > and & on purpose: the HTML must escape them, while the JSON must give
// them back unchanged.
ResultSource Source() {
    ResultSource source;
    source.input = "Line In <1>";
    source.output = "Line Out & Co";
    source.soundSystem = "PulseAudio 16.1";
    source.sampleRate = 48000;
    source.sampleFormat = "16-bit integer";
    source.date = "2026-12-15T00:20:00+0000";
    source.program = "sonivel-cli 1.25";
    return source;
}

TEST(CardReport, TheJsonGradesEveryFigureAndTheHtmlIsOneSelfContainedPage) {
    const CardResult result = WireRun();
    ASSERT_TRUE(result.Complete);
    CardLimits limits = DefaultCardLimits();
    limits["thdn_db"] = -110.0; // no 16-bit path reaches it
    const auto figures = GradeCard(result, limits);
    const nlohmann::json json = nlohmann::json::parse(CheckJson(result, figures, Source()));
    EXPECT_EQ(json["verdict"], "FAIL");
    EXPECT_EQ(json["latency_frames"], 300);
    EXPECT_EQ(json["input"], "Line In <1>");
    int failed = 0;
    for (const auto& f : json["figures"]) {
        failed += f["pass"].get<bool>() ? 0 : 1;
        // A figure without a value must say why in a note; whether it counts as failed still
        // depends on its own "pass".
        if (f["value"].is_null()) {
            EXPECT_TRUE(f.contains("note")) << f.dump();
        }
    }
    EXPECT_EQ(failed, 2); // THD+N, left and right
    const std::string html = CheckHtml(result, figures, Source());
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0U);
    std::size_t pictures = 0;
    for (std::size_t at = html.find("<svg"); at != std::string::npos;
         at = html.find("<svg", at + 1)) {
        ++pictures;
    }
    EXPECT_EQ(pictures, 3U);
    for (const char* part : {"Line In &lt;1&gt;", "Line Out &amp; Co", "PulseAudio 16.1", "48000",
                             "16-bit integer", "2026-12-15T00:20:00+0000", "sonivel-cli 1.25"}) {
        EXPECT_NE(html.find(part), std::string::npos) << part;
    }
    EXPECT_EQ(html.find("src="), std::string::npos);
    EXPECT_EQ(html.find("href="), std::string::npos);
    // A stopped run: its reason, no figures, no pictures.
    CardResult stopped;
    // Only the reason is set and the rest stays at its defaults, so grading and the text report
    // must both cope with a result that holds no measurements.
    stopped.Stop = CardFinding{"level too low", "the left output comes back at -55.0 dB"};
    const std::string text = CheckText(stopped, GradeCard(stopped, limits), Source());
    EXPECT_NE(text.find("stopped: level too low"), std::string::npos) << text;
    EXPECT_NE(text.find("verdict: STOPPED"), std::string::npos) << text;
}

} // namespace
} // namespace sonivel::cli
