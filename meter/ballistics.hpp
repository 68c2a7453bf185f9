#pragma once
// Meter ballistics and read-outs: after every block the OVER lamps, the numeric read-outs,
// the bar heights with their 5-pixel fall and the peak-hold markers with their 75-block
// count. The arithmetic is plain C++; its effects on the window go through MeterView.

#include "meter/analysis.hpp"

#include <cstdint>
#include <string>

namespace sonivel {

// One bar's display state, kept between blocks. All start at 0.
struct MeterChannel {
    std::int32_t BarHeight = 0; // 0..255, height of the bar as last drawn
    std::int32_t HeldPeak = 0;  // 0..255, height of the peak-hold marker; 0 when none is held
    std::int32_t HoldCount = 0; // 0..75, blocks for which the marker is still drawn
};

inline constexpr std::int32_t kBarMaxHeight = 255;
inline constexpr std::int32_t kBarFallStep = 5; // pixels a bar falls per block
inline constexpr std::int32_t kHoldBlocks = 75; // blocks a new held peak stays marked
inline constexpr std::int32_t kLeftBarX = 60;   // left edge of the left bar column
inline constexpr std::int32_t kRightBarX = 104; // left edge of the right bar column
inline constexpr std::int32_t kBarWidth = 20;   // marker and column width

// The bar height a calibrated peak maps to: Round(sqrt(calPeak) * 181.0193) div 128 in
// extended precision, 0..255 for 0..32767 (negative peaks give 0).
std::int32_t BarTarget(std::int16_t calPeak);

// The 5-character read-out of a level: level + 10 with one decimal (halves away from zero,
// no "-0.0"), right-aligned after two blanks ("  0.0", " -6.0", "-89.0").
std::string ReadoutText(double level);

enum class MeterSide { Left, Right };

// What the block update does to the main window.
class MeterView {
public:
    virtual ~MeterView() = default;
    // Lit: red and enabled; dark: RGB(70, 0, 0) and disabled.
    virtual void SetOverLamp(MeterSide side, bool lit) = 0;
    virtual void SetReadout(MeterSide side, const std::string& text) = 0;
    // The "Peaks" button: down means the read-outs change only on a new held peak.
    virtual bool PeakHoldDown() const = 0;
    // Paints one whole bar column (256 rows) of the given height with its left edge at x.
    virtual void DrawBar(std::int32_t height, std::int32_t x) = 0;
    // A white solid line from (x0, y) to (x1, y), the end point excluded.
    virtual void DrawMarker(std::int32_t x0, std::int32_t x1, std::int32_t y) = 0;
};

// Writes both read-outs: the left level's text, then the right's.
void ShowReadouts(double leftLevel, double rightLevel, MeterView& view);

// The per-block update: lamps, read-outs, bar targets, fall and clamps, both bars, then
// the left and the right peak hold with their markers at y = meterBaseY - HeldPeak.
void UpdateMeter(const ChannelReading& left, const ChannelReading& right, MeterChannel& meterL,
                 MeterChannel& meterR, std::int32_t meterBaseY, MeterView& view);

} // namespace sonivel
