#pragma once
// Impulse responses as WAV files: 32-bit float, mono, at the measurement's rate. The bytes
// are made in memory (libsndfile's virtual I/O), so the caller writes them with the same
// file rules as every other output.

#include <cstdint>
#include <string>
#include <vector>

namespace sonivel {

// The whole WAV file. Throws std::runtime_error with libsndfile's message when it cannot be
// made (a rate of 0 or less).
std::string FloatWav(const std::vector<double>& samples, std::int32_t sampleRate);

// Reads a mono or multi-channel WAV (any sample format libsndfile knows) back: the first
// channel's samples as doubles, and its rate. Throws std::runtime_error.
std::vector<double> ReadWavChannel(const std::string& bytes, std::int32_t& sampleRate);

} // namespace sonivel
