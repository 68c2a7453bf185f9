/*
 * Keeps the level and its box text in step: a step clamps the number first and then formats the
 * result. Enter parses the box and ends with a step of zero, so typed and stepped levels share one
 * clamp and one format.
 */
#include "generator/level.hpp"

#include "platform/conversions.hpp"

namespace sonivel {

double SteppedLevel(double level, double step) {
    double stepped = level + step;
    // A NaN fails both comparisons and passes through unchanged.
    if (stepped < kLevelMin) {
        stepped = kLevelMin;
    }
    if (stepped > kLevelMax) {
        stepped = kLevelMax;
    }
    return stepped;
}

std::optional<std::string> LevelDisplayText(double level) {
    if (level == 0.0) {
        return std::string("  0.0");
    }
    if (level < 0.0) {
        return "  " + FormatFloat00(static_cast<long double>(level));
    }
    return std::nullopt;
}

double TypedLevel(long double value) {
    if (value > 0.0L) {
        return kLevelMax;
    }
    // Typing 5 gives 0 and typing -80 gives -50.
    if (value < -50.0L) {
        return kLevelMin;
    }
    return static_cast<double>(value);
}

void Level::Step(double step) {
    level_ = SteppedLevel(level_, step);
    if (const std::optional<std::string> text = LevelDisplayText(level_)) {
        text_ = *text;
    }
}

void Level::PresetZero() {
    level_ = kLevelPresetZero;
    text_ = kLevelPresetZeroText;
}

void Level::PresetMinus10() {
    level_ = kLevelPresetMinus10;
    text_ = kLevelPresetMinus10Text;
}

void Level::Enter() {
    long double typed = 0.0L;
    if (TryStrToFloat(text_, typed)) {
        level_ = TypedLevel(typed);
    }
    Step(0.0);
}

} // namespace sonivel
