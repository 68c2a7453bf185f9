#pragma once
// A window's control found by its object name, for tests that look at controls the window
// keeps to itself. A missing name fails loudly instead of handing back null.

#include <QObject>
#include <QString>

#include <stdexcept>
#include <string>

namespace sonivel::testing {

template <typename Control>
Control* FindControl(const QObject& window, const char* name) {
    Control* control = window.findChild<Control*>(QString::fromLatin1(name));
    if (control == nullptr) {
        throw std::logic_error(std::string("no control named ") + name);
    }
    return control;
}

} // namespace sonivel::testing
