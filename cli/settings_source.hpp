#pragma once
// What sonivel-cli takes from the window's settings file: the devices, the rate, the three
// calibrations and the generator's frequency and level. The file is only read, never written.

#include <cstdint>
#include <optional>
#include <stdexcept>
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

// A settings file sonivel-cli will not run on (a usage error, exit status 2): what names no
// settings file (a folder, a FIFO, a device, a binary or unreadable file) or holds a sample
// rate the program does not offer. The message names the file (and the key).
class SettingsFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads the file with the window's own reader: a file that does not exist, or is empty,
// gives the window's defaults. Throws SettingsFileError for a path that is no settings file
// and for a "SampleRate" that is not 44100, 48000, 96000 or 192000; nothing is opened then.
CliSettings LoadSettings(const std::string& path);

} // namespace sonivel::cli
