#pragma once
// The name of what opens the sound-card test's play-and-capture (CardChainFactory), for
// those who hand one on without using it (the main window's services). The types themselves
// are in card_test_window.hpp.

#include <functional>

namespace sonivel {

struct CardChain;
struct CardChainRequest;

// Opens the chain for a request; throws std::exception with a message naming the device
// when it cannot. Called on the sound-card test's worker thread.
using CardChainFactory = std::function<CardChain(const CardChainRequest&)>;

} // namespace sonivel
