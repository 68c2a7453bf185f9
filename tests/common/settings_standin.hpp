#pragma once
// The plain settings values, recording for tests every change the reader makes, in order,
// in `calls`, and counting the tone rebuilds a level step would ask of the window.

#include "platform/conversions.hpp"
#include "settings/plain_settings.hpp"

#include <string>
#include <vector>

namespace sonivel {

struct SettingsStandIn : PlainSettings {
    using PlainSettings::PlainSettings;

    int generateWaveCalls = 0;
    std::vector<std::string> calls;

    void SetSaveOnExit(bool checked) override {
        PlainSettings::SetSaveOnExit(checked);
        calls.push_back(std::string("SetSaveOnExit ") + (checked ? "1" : "0"));
    }
    void SetStepTimeText(const std::string& text) override {
        PlainSettings::SetStepTimeText(text);
        calls.push_back("SetStepTimeText '" + text + "'");
    }
    void SetGenLevelText(const std::string& text) override {
        PlainSettings::SetGenLevelText(text);
        calls.push_back("SetGenLevelText '" + text + "'");
    }
    void SetFreqEntries(const std::vector<std::string>& entries) override {
        PlainSettings::SetFreqEntries(entries);
        calls.push_back("SetFreqEntries " + IntToStr(static_cast<std::int64_t>(entries.size())));
    }
    void SetFreqIndex(int index) override {
        PlainSettings::SetFreqIndex(index);
        calls.push_back("SetFreqIndex " + IntToStr(index));
    }
    void StepLevel(double step) override {
        PlainSettings::StepLevel(step);
        ++generateWaveCalls;
        calls.push_back("StepLevel '" + genLevelText + "'");
    }
    void AlignFreqList() override {
        calls.emplace_back("AlignFreqList");
        PlainSettings::AlignFreqList();
    }
};

} // namespace sonivel
