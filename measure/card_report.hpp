#pragma once
// The sound-card test's limits file and its written report, shared by the window and
// sonivel-cli: the limits file's reader (INI or JSON), the figure's value and bound as the
// reports write them, the run's verdict, and the self-contained HTML page (the pictures as
// inline SVG).

#include "measure/card_test.hpp"
#include "measure/result_source.hpp"

#include <string>
#include <vector>

namespace sonivel {

// A limits file's text: INI ("key = value" lines, an optional [limits] section, # and ;
// comments) or JSON (one object of numbers). Keys are CardLimitSpecs()'s; a key given
// replaces the default, and "none" (INI) or null (JSON) removes the bound. Throws
// std::invalid_argument naming the line or key at fault.
CardLimits ParseCardLimits(const std::string& text);

// A figure's value with its unit to 0.01 ("-97.53 dB"), or why there is none.
std::string CardValueText(const CardFigure& figure);
// A figure's bound: "<= -90.00", ">= 90.00", "|x| <= 0.50", or "-" for none.
std::string CardBoundText(const CardFigure& figure);
// The run's verdict: "PASS", "FAIL", "STOPPED: <check>" or "INCOMPLETE" (cancelled, or a
// step did not run).
std::string CardVerdict(const CardResult& result, const std::vector<CardFigure>& figures);

// The report as one HTML page: verdict, source, set-up findings, the figures with their
// limits, and (for a complete run) the response, noise and THD-tone spectra as inline SVG.
std::string CardReportHtml(const CardResult& result, const std::vector<CardFigure>& figures,
                           const ResultSource& source);

} // namespace sonivel
