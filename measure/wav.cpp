/*
 * Converts between channels of doubles and a complete WAV file held in a string. Five callbacks
 * stand in for file access: libsndfile hands each one the Memory pointer given at open, and they
 * share its bytes and position. Writing interleaves the channels, opens, writes and closes, then
 * returns the bytes; reading runs the other way and keeps the first channel.
 */
#include "measure/wav.hpp"

#include <sndfile.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace sonivel {

namespace {

// A growing (writing) or fixed (reading) byte buffer behind libsndfile's virtual I/O.
struct Memory {
    std::string bytes;
    sf_count_t position = 0;
};

Memory& Of(void* user) {
    return *static_cast<Memory*>(user);
}

sf_count_t Length(void* user) {
    return static_cast<sf_count_t>(Of(user).bytes.size());
}

// SEEK_SET leaves the base at 0. A target before the start is held at 0, but one past the end is
// kept, and a later Write fills the gap.
sf_count_t Seek(sf_count_t offset, int whence, void* user) {
    Memory& m = Of(user);
    sf_count_t base = 0;
    if (whence == SEEK_CUR) {
        base = m.position;
    } else if (whence == SEEK_END) {
        base = static_cast<sf_count_t>(m.bytes.size());
    }
    m.position = std::max<sf_count_t>(0, base + offset);
    return m.position;
}

sf_count_t Read(void* ptr, sf_count_t count, void* user) {
    Memory& m = Of(user);
    const auto size = static_cast<sf_count_t>(m.bytes.size());
    // A read near the end is cut short: with 100 bytes, position 90 and count 20, n is 10. At or
    // past the end it is 0, which signals end of file.
    const sf_count_t n = std::clamp<sf_count_t>(size - m.position, 0, count);
    std::memcpy(ptr, m.bytes.data() + m.position, static_cast<std::size_t>(n));
    m.position += n;
    return n;
}

sf_count_t Write(const void* ptr, sf_count_t count, void* user) {
    Memory& m = Of(user);
    const auto end = static_cast<std::size_t>(m.position + count);
    // Grows only when the write passes the end, so seeking back to rewrite the header replaces
    // those bytes and keeps the rest.
    if (m.bytes.size() < end) {
        m.bytes.resize(end);
    }
    std::memcpy(m.bytes.data() + m.position, ptr, static_cast<std::size_t>(count));
    m.position += count;
    return count;
}

sf_count_t Tell(void* user) {
    return Of(user).position;
}

SF_VIRTUAL_IO VirtualIo() {
    return SF_VIRTUAL_IO{Length, Seek, Read, Write, Tell};
}

struct Closer {
    void operator()(SNDFILE* file) const { sf_close(file); }
};

} // namespace

std::string FloatWav(const std::vector<std::vector<double>>& channels, std::int32_t sampleRate) {
    std::size_t frames = 0;
    for (const auto& channel : channels) {
        frames = std::max(frames, channel.size());
    }
    std::vector<double> samples(frames * channels.size(), 0.0);
    for (std::size_t c = 0; c < channels.size(); ++c) {
        for (std::size_t i = 0; i < channels[c].size(); ++i) {
            // Frames are interleaved: with two channels, sample 3 of channel 1 lands at index 7.
            samples[i * channels.size() + c] = channels[c][i];
        }
    }
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = static_cast<int>(channels.size());
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    // Declared before the handle, so that on every exit, a throw included, the file closes while
    // its buffer still exists.
    Memory memory;
    SF_VIRTUAL_IO io = VirtualIo();
    std::unique_ptr<SNDFILE, Closer> file(sf_open_virtual(&io, SFM_WRITE, &info, &memory));
    if (!file) {
        throw std::runtime_error(std::string("WAV: ") + sf_strerror(nullptr));
    }
    const auto count = static_cast<sf_count_t>(frames);
    if (sf_writef_double(file.get(), samples.data(), count) != count) {
        throw std::runtime_error(std::string("WAV: ") + sf_strerror(file.get()));
    }
    file.reset(); // writes the header's lengths
    return memory.bytes;
}

std::vector<double> ReadWavChannel(const std::string& bytes, std::int32_t& sampleRate) {
    // libsndfile expects a zeroed format when reading, then fills in the rate, channels and frames
    // from the header.
    SF_INFO info{};
    Memory memory{bytes, 0};
    SF_VIRTUAL_IO io = VirtualIo();
    std::unique_ptr<SNDFILE, Closer> file(sf_open_virtual(&io, SFM_READ, &info, &memory));
    if (!file) {
        throw std::runtime_error(std::string("WAV: ") + sf_strerror(nullptr));
    }
    std::vector<double> all(static_cast<std::size_t>(info.frames * info.channels));
    const sf_count_t read = sf_readf_double(file.get(), all.data(), info.frames);
    // Sized by the frames actually delivered, so data shorter than the header claims gives a
    // shorter result, not trailing zeros.
    std::vector<double> first(static_cast<std::size_t>(read));
    for (std::size_t i = 0; i < first.size(); ++i) {
        first[i] = all[i * static_cast<std::size_t>(info.channels)];
    }
    sampleRate = info.samplerate;
    return first;
}

} // namespace sonivel
