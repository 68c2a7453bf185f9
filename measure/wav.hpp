#pragma once
// Impulse responses as WAV files: 32-bit float, mono, at the measurement's rate. The bytes
// are made in memory (libsndfile's virtual I/O), so the caller writes them with the same
// file rules as every other output.

#include <cstdint>
#include <string>
#include <vector>

namespace sonivel {

// The whole WAV file, one channel per vector (all of the same length; the shorter ones are
// padded with silence). Throws std::runtime_error with libsndfile's message when it cannot be
// made (no channel, a rate of 0 or less).
std::string FloatWav(const std::vector<std::vector<double>>& channels, std::int32_t sampleRate);

// Reads a mono or multi-channel WAV (any sample format libsndfile knows) back: the first
// channel's samples as doubles, and its rate. Throws std::runtime_error.
std::vector<double> ReadWavChannel(const std::string& bytes, std::int32_t& sampleRate);

} // namespace sonivel
