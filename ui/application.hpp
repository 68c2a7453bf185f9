#pragma once
// The program's start and end, and the application object with its error guard.

#include "ui/command_line.hpp"

#include <QApplication>

#include <string>

namespace sonivel {

// The application object. Every event passes its guard: an error that an event handler
// raises and does not handle itself is shown in the application error box, and the
// program goes on (handlers bound by the main window are guarded where they are bound;
// this catches anything else).
class SonivelApplication : public QApplication {
    Q_OBJECT
public:
    SonivelApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// Program start: the application title and icon, the three windows, the message loop;
// returns only through the process's end. Qt reads its own options from the command line's
// Qt arguments.
[[noreturn]] void RunProgram(const CommandLine& commandLine);

} // namespace sonivel
