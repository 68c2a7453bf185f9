#pragma once
// The response as an SVG picture, drawn without any GUI library: a logarithmic frequency axis
// (20 Hz to 20 kHz, wider when points lie outside) with a grid line at every decade and lighter
// ones between, a dB axis fitted to the RMS levels, the left and right channels as two lines
// in the window plot's colours, a legend and the axis titles.

#include "measure/response.hpp"

#include <string>
#include <vector>

namespace sonivel::cli {

inline constexpr const char* kLeftColour = "#1f77b4";  // blue
inline constexpr const char* kRightColour = "#d62728"; // red

// The whole SVG document (UTF-8, one root element). The points may come in any order; the
// lines join them by rising frequency (the played frequency).
std::string ResponseSvg(const std::vector<ResponsePoint>& points);

} // namespace sonivel::cli
