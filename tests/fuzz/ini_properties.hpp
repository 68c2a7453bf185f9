#pragma once
// Properties every profile text must keep, whatever bytes it holds: parsing and lookups
// never fail, serialising is stable, and setting one entry makes exactly that entry read
// back while every other entry keeps its value. Shared by the randomized test
// (tests/test_ini_file.cpp) and the libFuzzer target (tests/fuzz/fuzz_ini_file.cpp).

#include "settings/ini_file.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace sonivel::testing {

// Names the checks look up: case variants, blanks, bytes above 127, the empty name.
inline constexpr std::array<std::string_view, 7> kProbeSections = {"a",        "A",    "b",   "",
                                                                   "\xC3\xA9", "form", "Freq"};
inline constexpr std::array<std::string_view, 7> kProbeKeys = {"k",        "K", "x",   "",
                                                               "\xC3\xA9", "1", "save"};
// Values that read back exactly as written (no blanks at the ends, no enclosing quotes).
inline constexpr std::array<std::string_view, 6> kProbeValues = {"v",   "",  "a b",
                                                                 "\"x", "=", "\x01\xFF"};

// Returns an empty text when every property holds, else a description of the first one
// that failed.
inline std::string CheckIniProperties(std::string_view bytes, std::size_t choice) {
    const IniDocument original{std::string(bytes)};
    const std::string text = original.Text();
    const IniDocument reparsed{text};
    if (reparsed.Text() != text) {
        return "serialising is not stable";
    }
    using Table = std::array<std::array<std::optional<std::string>, kProbeKeys.size()>,
                             kProbeSections.size()>;
    Table before{};
    for (std::size_t s = 0; s < kProbeSections.size(); ++s) {
        for (std::size_t k = 0; k < kProbeKeys.size(); ++k) {
            before[s][k] = original.Find(kProbeSections[s], kProbeKeys[k]);
            if (reparsed.Find(kProbeSections[s], kProbeKeys[k]) != before[s][k]) {
                return "the CR LF form reads differently";
            }
        }
    }
    const std::size_t s = choice % kProbeSections.size();
    const std::size_t k = (choice / kProbeSections.size()) % kProbeKeys.size();
    const std::string_view value =
        kProbeValues[(choice / kProbeSections.size() / kProbeKeys.size()) % kProbeValues.size()];
    IniDocument changed = original;
    changed.Set(kProbeSections[s], kProbeKeys[k], value);
    if (changed.Find(kProbeSections[s], kProbeKeys[k]) != std::optional<std::string>(value)) {
        return "the value set does not read back";
    }
    auto fold = [](std::string_view name) {
        std::string folded(name);
        for (char& c : folded) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        return folded;
    };
    for (std::size_t s2 = 0; s2 < kProbeSections.size(); ++s2) {
        for (std::size_t k2 = 0; k2 < kProbeKeys.size(); ++k2) {
            const bool same = fold(kProbeSections[s2]) == fold(kProbeSections[s]) &&
                              fold(kProbeKeys[k2]) == fold(kProbeKeys[k]);
            if (!same && changed.Find(kProbeSections[s2], kProbeKeys[k2]) != before[s2][k2]) {
                return "setting one entry changed another";
            }
        }
    }
    if (changed.LineCount() < original.LineCount() ||
        changed.LineCount() > original.LineCount() + 2) {
        return "setting one entry removed lines or added too many";
    }
    return {};
}

} // namespace sonivel::testing
