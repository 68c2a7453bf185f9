#include "generator/freq_list.hpp"

#include "platform/conversions.hpp"

#include <algorithm>
#include <limits>

namespace sonivel {

std::string AlignFreqText(const std::string& text) {
    const std::string padded = std::string(kFreqTextWidth, ' ') + text;
    return padded.substr(padded.size() - kFreqTextWidth);
}

int StepUpIndex(int selected) {
    if (selected == -1) {
        return -1;
    }
    return std::max(selected - 1, 0);
}

int StepDownIndex(int selected, int count) {
    if (selected == -1) {
        return -1;
    }
    int idx = selected + 1;
    if (idx > count - 1) {
        idx = count - 1;
    }
    return idx;
}

int RunStepIndex(int selected, int count) {
    const int idx = selected - 1;
    return idx < 0 ? count - 1 : idx;
}

std::string AdjustedFreqText(const std::string& shown, std::int32_t amount) {
    const std::int64_t sum = std::int64_t{StrToInt(shown)} + amount;
    const std::int64_t n =
        std::clamp<std::int64_t>(sum, 0, std::numeric_limits<std::int32_t>::max());
    return AlignFreqText(IntToStr(n));
}

bool FreqTooHigh(std::int32_t frequency, std::int32_t sampleRate) {
    return sampleRate / 2 < frequency;
}

} // namespace sonivel
