#include "ui/application.hpp"

#include "ui/about_box.hpp"
#include "ui/app_icon.hpp"
#include "ui/error_guard.hpp"
#include "ui/main_window.hpp"
#include "ui/prompts.hpp"
#include "ui/setup_dialog.hpp"

#include "settings/settings_location.hpp"

#include <QFileInfo>
#include <QMessageLogContext>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sonivel {

SonivelApplication::SonivelApplication(int& argc, char** argv)
    : QApplication(argc, argv) {}

bool SonivelApplication::notify(QObject* receiver, QEvent* event) {
    bool result = false;
    RunGuarded([&] { result = QApplication::notify(receiver, event); });
    return result;
}

namespace {

// While the application object is made: Qt's own platform messages are held back, and the
// fatal one Qt gives when no windowing system answers (it would abort, status 134, with
// advice to reinstall) becomes our one line and exit status 1.
std::vector<std::string>& HeldMessages() {
    static std::vector<std::string> held;
    return held;
}

void StartUpMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtFatalMsg) {
        const std::string line =
            WindowFailedMessage({std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"),
                                 std::getenv("QT_QPA_PLATFORM")});
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
        std::_Exit(1);
    }
    HeldMessages().push_back(message.toStdString());
}

} // namespace

void RunProgram(const CommandLine& commandLine) {
    // QApplication keeps argc and argv for its lifetime, which is the process's.
    static std::vector<std::string> arguments = commandLine.qtArguments;
    static std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    static int argc = static_cast<int>(arguments.size());
    const QtMessageHandler usual = qInstallMessageHandler(StartUpMessages);
    SonivelApplication app(argc, argv.data());
    // A window can be opened: what Qt said on the way is shown as usual.
    qInstallMessageHandler(usual);
    for (const std::string& message : HeldMessages()) {
        std::fprintf(stderr, "%s\n", message.c_str());
    }
    HeldMessages().clear();
    QApplication::setApplicationName(kApplicationTitle);
    QApplication::setWindowIcon(AppIcon());
    QGuiApplication::setDesktopFileName("sonivel");

    // Everything below lives until the process ends.
    static AppState state;
    static QtPrompts prompts;
    MainWindowServices services;
    services.programFolder = QCoreApplication::applicationDirPath().toStdString();
    services.settingsFolder = services.programFolder;
    // "--settings FILE" is kept as a full path: the window names it and the file dialogs
    // start in its folder.
    std::optional<std::string> settingsOption;
    if (!commandLine.settingsFile.empty()) {
        settingsOption = QFileInfo(QString::fromStdString(commandLine.settingsFile))
                             .absoluteFilePath()
                             .toStdString();
    }
    services.settings =
        LocateSettings(SystemSettingsFacts(services.programFolder, std::move(settingsOption)));
    services.audio = &SystemAudio();
    services.prompts = &prompts;

    // The set-up dialog's object is made first so the main window can hold it, but nothing
    // of it runs until the main window's creation (StartUp) is over: its captured blocks
    // are handled only once the message loop runs, after all three windows exist.
    auto* setup = new SetupDialog();
    auto* window = new MainWindow(state, *setup, services);
    // The file dialogs and OK/Cancel boxes of the commands belong to the main window.
    prompts.SetParent(window);
    setup->setParent(window, setup->windowFlags());
    auto* about = new AboutBox(window);
    static_cast<void>(about);

    window->show();
    const int status = QApplication::exec();
    // The program ends at once: the streams are not stopped and nothing more is written.
    std::fflush(nullptr);
    std::_Exit(status);
}

} // namespace sonivel
