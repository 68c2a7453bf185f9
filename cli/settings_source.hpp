#pragma once
// What sonivel-cli takes from the window's settings file: the devices, the rate, the three
// calibrations and the generator's frequency and level. The file is only read, never written.

#include <cstdint>
#include <optional>
#include <string>

namespace sonivel::cli {

// The settings file to read, found the way the window finds it (LocateSettings: the file of
// --settings, else Default.ini beside the executable when that folder is writable, else the
// user's file or the shipped defaults beside the installed program). Only read, never written.
std::string SettingsReadPath(const std::optional<std::string>& option);

struct CliSettings {
    std::string path;
    std::string inputDeviceId;    // the saved stable id; empty when the file has none
    std::string outputDeviceId;   // the saved stable id; empty when the file has none
    std::string inputDeviceName;  // empty: the first device
    std::string outputDeviceName; // empty: the first device
    std::int32_t sampleRate = 48000;
    std::string inputCalLeft = "0";  // text as the set-up dialog holds it
    std::string inputCalRight = "0"; // text as the set-up dialog holds it
    std::string outputCal = "0";     // text as the set-up dialog holds it
    std::int32_t frequency = 400;    // the generator's frequency
    double level = -10.0;            // the generator's level in dB
};

// Reads the file with the window's own reader: a file that does not exist (or cannot be read)
// gives the window's defaults.
CliSettings LoadSettings(const std::string& path);

} // namespace sonivel::cli
