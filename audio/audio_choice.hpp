#pragma once
// Which sound system to use, as `--audio` or the environment variable SONIVEL_AUDIO asks for
// it. Plain values only, so that the command line's parser can name them without the audio
// layer.

#include <optional>

namespace sonivel {

enum class AudioChoice { Automatic, Pulse, Alsa, Loopback };

// "pulse", "alsa", "loopback" force a backend; null or empty: Automatic; anything else:
// nothing (the caller says so and chooses as usual).
std::optional<AudioChoice> ParseAudioChoice(const char* value);

} // namespace sonivel
