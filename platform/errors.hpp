#pragma once
// Errors that an event handler may raise and leave uncaught: the main window's one guard
// catches every sonivel::Error, skips the rest of the handler and shows the message in the
// application error box.

#include <stdexcept>
#include <string>

namespace sonivel {

class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message)
        : std::runtime_error(message) {}
};

// A text that does not convert to a number.
class ConvertError : public Error {
public:
    using Error::Error;
};

// A settings file or folder that cannot be written.
class WriteError : public Error {
public:
    using Error::Error;
};

// The message as the application error box shows it: a full stop is added when the last
// character's code is above that of the full stop (a letter or a digit, not a blank, "!"
// or ")").
std::string ErrorBoxText(const std::string& message);

} // namespace sonivel
