#include "ui/error_guard.hpp"

#include "platform/errors.hpp"

#include <QApplication>
#include <QMessageBox>
#include <QString>

#include <utility>

namespace sonivel {

namespace {

void ShowErrorBox(const std::string& boxText) {
    QMessageBox box(QMessageBox::Critical, QString::fromUtf8(kApplicationTitle),
                    QString::fromUtf8(boxText.c_str()), QMessageBox::Ok,
                    QApplication::activeWindow());
    box.exec();
}

ErrorBoxHook& Hook() {
    static ErrorBoxHook hook = ShowErrorBox;
    return hook;
}

} // namespace

ErrorBoxHook SetErrorBoxHook(ErrorBoxHook hook) {
    ErrorBoxHook previous = std::move(Hook());
    Hook() = hook ? std::move(hook) : ErrorBoxHook(ShowErrorBox);
    return previous;
}

void ShowApplicationError(const std::string& message) {
    Hook()(ErrorBoxText(message));
}

void ShowCurrentException() {
    try {
        throw;
    } catch (const HandlerAbort&) {
        // Already shown.
    } catch (const std::exception& error) {
        // sonivel::Error and everything else derived from std::exception.
        ShowApplicationError(error.what());
    } catch (...) {
        ShowApplicationError("Unknown error");
    }
}

} // namespace sonivel
