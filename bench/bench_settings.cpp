// Settings files: parsing stays linear in the size of the file whatever it holds, and the
// cost of the reader and the writer on files of the usual size.
// Goal: BM_IniParse_* report O(N) complexity (time per byte flat from 4 KiB to 4 MiB);
// BM_ReadSettings well under a millisecond. BM_WriteSettings shows what one complete
// write (one atomic replacement of the file, with fsync) costs on this disk;
// BM_WriteSettings_10000 writes a list of 10,000 frequencies (the most the reader takes),
// goal: under 0.5 s (the time of closing the program with such a list).

#include "settings/ini_file.hpp"
#include "settings/settings_file.hpp"
#include "settings_standin.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

using sonivel::IniDocument;

std::string DistinctKeys(std::size_t bytes) {
    std::string text = "[Freq]\r\n";
    for (int i = 0; text.size() < bytes; ++i) {
        text += std::to_string(i) + "=1000\r\n";
    }
    return text;
}

std::string DistinctSections(std::size_t bytes) {
    std::string text;
    for (int i = 0; text.size() < bytes; ++i) {
        // Appended piece by piece: g++ 12 at -O3 reports a false -Wrestrict on
        // `"literal" + std::string` (GCC bug 105329).
        text += "[s";
        text += std::to_string(i);
        text += "]\r\nk=1\r\n";
    }
    return text;
}

std::string EmptyLines(std::size_t bytes) {
    return std::string(bytes, '\n');
}

template <std::string (*Make)(std::size_t)>
void ParseAndLookUp(benchmark::State& state) {
    const std::string text = Make(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        const IniDocument document(text);
        benchmark::DoNotOptimize(document.Find("Freq", "17"));
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_IniParse_DistinctKeys(benchmark::State& state) {
    ParseAndLookUp<DistinctKeys>(state);
}
void BM_IniParse_DistinctSections(benchmark::State& state) {
    ParseAndLookUp<DistinctSections>(state);
}
void BM_IniParse_EmptyLines(benchmark::State& state) {
    ParseAndLookUp<EmptyLines>(state);
}
BENCHMARK(BM_IniParse_DistinctKeys)
    ->RangeMultiplier(8)
    ->Range(4 << 10, 4 << 20)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_IniParse_DistinctSections)
    ->RangeMultiplier(8)
    ->Range(4 << 10, 4 << 20)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_IniParse_EmptyLines)
    ->RangeMultiplier(8)
    ->Range(4 << 10, 4 << 20)
    ->Complexity(benchmark::oN);

// A folder of its own under the temporary folder, removed afterwards.
struct BenchFolder {
    std::string path;
    BenchFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "sonivel-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            path = pattern;
        }
    }
    ~BenchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

// The usual content: the worked example with the standard list of 18 frequencies.
void FillUsual(sonivel::AppState& app, sonivel::SettingsStandIn& controls) {
    app.InDeviceName = "Line In (USB Audio CODEC)";
    app.OutDeviceName = "Speakers (USB Audio CODEC)";
    app.SampleRate = 48000;
    // Whole strings moved in: g++ 12 at -O3 reports a false -Wrestrict when a one-character
    // literal is assigned into an existing std::string (GCC bug 105329).
    app.IPcalL = std::string("-1");
    app.IPcalR = std::string("0");
    app.OPcal = std::string("0");
    controls.saveOnExit = true;
    controls.stepTimeText = "1000";
    controls.genLevelText = "  -10.0";
    controls.freqEntries = {"  20000", "  18000", "  15000", "  12000", "  10000", "   8000",
                            "   7000", "   5000", "   3000", "   2000", "   1000", "    400",
                            "    250", "    150", "     90", "     60", "     40", "     20"};
    controls.freqIndex = 10;
    app.FreqCount = 18;
}

void BM_ReadSettings(benchmark::State& state) {
    BenchFolder folder;
    const std::string path = folder.path + "/Default.ini";
    sonivel::AppState app;
    sonivel::SettingsStandIn controls(app);
    FillUsual(app, controls);
    sonivel::WriteSettings(path, app, controls);
    for (auto _ : state) {
        sonivel::AppState read;
        sonivel::SettingsStandIn readControls(read);
        sonivel::ReadSettings(path, read, readControls);
        benchmark::DoNotOptimize(read.Frequency);
    }
}
BENCHMARK(BM_ReadSettings)->Unit(benchmark::kMicrosecond);

void BM_WriteSettings(benchmark::State& state) {
    BenchFolder folder;
    const std::string path = folder.path + "/Default.ini";
    sonivel::AppState app;
    sonivel::SettingsStandIn controls(app);
    FillUsual(app, controls);
    for (auto _ : state) {
        sonivel::WriteSettings(path, app, controls);
    }
}
BENCHMARK(BM_WriteSettings)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_WriteSettings_10000(benchmark::State& state) {
    BenchFolder folder;
    const std::string path = folder.path + "/Default.ini";
    sonivel::AppState app;
    sonivel::SettingsStandIn controls(app);
    FillUsual(app, controls);
    controls.freqEntries.clear();
    for (int i = 0; i < sonivel::kMaxFreqEntries; ++i) {
        controls.freqEntries.push_back(std::to_string(20 + i));
    }
    app.FreqCount = sonivel::kMaxFreqEntries;
    sonivel::WriteSettings(path, app, controls); // the file as a previous close left it
    for (auto _ : state) {
        sonivel::WriteSettings(path, app, controls);
    }
    state.counters["goal_s"] = 0.5;
}
BENCHMARK(BM_WriteSettings_10000)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
