#pragma once
// The application error box and the one guard every event handler runs inside.
//
// An error raised inside a handler and not handled there (a text that does not convert to a
// number, a settings file that cannot be written) ends that handler: the rest of it is
// skipped, a modal box with a stop icon, an OK button and the application title shows the
// error's message (a full stop added after a letter or digit), and the program goes on
// with the next event.
//
// GUI thread only.

#include "core/box_texts.hpp"
#include <exception>
#include <string>

namespace sonivel {

inline constexpr const char* kApplicationTitle = box_texts::kApplicationTitle;

// Shows the error box for an error message (ErrorBoxText is applied here).
void ShowApplicationError(const std::string& message);

class Prompts;

// While it lives, the error boxes go to `prompts` (tests give their recorder) instead of
// where they went before: the Qt box at first. Routes nest and end in the reverse order.
class ErrorBoxRoute {
public:
    explicit ErrorBoxRoute(Prompts& prompts);
    ~ErrorBoxRoute();
    ErrorBoxRoute(const ErrorBoxRoute&) = delete;
    ErrorBoxRoute& operator=(const ErrorBoxRoute&) = delete;

private:
    Prompts* previous_;
};

// Ends a handler without a box: thrown where the handler cannot go on and the user has
// already been shown why (for instance the meter showing its lost input).
struct HandlerAbort {};

// Shows the box for whatever exception is in flight (call from a catch block only); a
// HandlerAbort shows nothing.
void ShowCurrentException();

// Runs one event handler inside the guard. Returns false when the handler raised an error
// (which has then been shown).
template <class Handler>
bool RunGuarded(Handler&& handler) {
    try {
        std::forward<Handler>(handler)();
        return true;
    } catch (...) {
        ShowCurrentException();
        return false;
    }
}

} // namespace sonivel
