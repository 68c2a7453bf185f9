// MainWindow's "Save Settings" and "Load Settings" commands: settings files of the user's
// choosing, written and read through the settings file's writer and reader.

#include "audio/open_streams.hpp"
#include "core/box_texts.hpp"
#include "ui/main_window.hpp"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>
#include <exception>
#include <filesystem>

namespace sonivel {

namespace {

constexpr const char* kSettingsFilter = "Sonivel Settings (*.cfg)";
constexpr const char* kSettingsSuffix = "cfg";
// The name of the default settings file, wherever it lives.
constexpr const char* kDefaultSettingsName = "Default.ini";
// The label's room in the generator panel.
constexpr int kConfigNameMaxWidth = 186;

bool FileExists(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::exists(path, ignored);
}

// The label names the file without its folder; the full path is its tool tip.
void ShowConfigFileName(QLabel& label, const std::string& path) {
    label.setText(QString::fromStdString(FileNameOf(path)));
    label.setToolTip(QString::fromStdString(path));
    const QSize hint = label.sizeHint();
    label.resize(std::min(hint.width(), kConfigNameMaxWidth), hint.height());
}

} // namespace

void MainWindow::ShowStartSettingsName() {
    // The default file keeps the label "Default settings" wherever it lives (beside the
    // program or in the user's folder); a file given for the run ("--settings FILE") is
    // named as a loaded one is. Either way the tool tip tells the full path.
    const std::string path = SettingsPath();
    if (FileNameOf(path) == kDefaultSettingsName) {
        generator_->SettingsFileLabel().setToolTip(QString::fromStdString(path));
        return;
    }
    ShowConfigFileName(generator_->SettingsFileLabel(), path);
}

std::string MainWindow::DialogStartFolder() {
    // The user's configuration folder may not exist before the first write: it is made
    // here so the dialog opens in it rather than in some other folder.
    if (services_.settings.perUser) {
        static_cast<void>(CreateSettingsFolder(SettingsPath()));
    }
    return SettingsFolder();
}

void MainWindow::OnSaveSettings() {
    FileDialogRequest request;
    request.filter = kSettingsFilter;
    request.startPath = DialogStartFolder() + "/config";
    request.defaultSuffix = kSettingsSuffix;
    const std::optional<std::string> chosen = prompts_.SaveFileName(request);
    if (!chosen) {
        return;
    }
    const std::string path = WithDefaultSuffix(*chosen, kSettingsSuffix);
    if (FileExists(path) &&
        !prompts_.AskOkCancel(box_texts::kOverwriteStart + path + box_texts::kOverwriteEnd,
                              box_texts::kConfirmCaption, BoxIcon::Question)) {
        return;
    }
    WriteSettings(path, state_, ControlValues());
    ShowConfigFileName(generator_->SettingsFileLabel(), path);
}

void MainWindow::OnLoadSettings() {
    const bool generatorWasOn = state_.GeneratorOn;
    state_.GeneratorOn = false;
    ResetStreams(state_);
    // A Freq Run stops stepping; FreqRunActive stays as it was.
    generator_->StopRunStepping();

    // Whatever happens in the dialog or the read, the streams are opened again and the
    // generator gets its state back: the program is never left silent and deaf.
    std::exception_ptr error;
    try {
        FileDialogRequest request;
        request.filter = kSettingsFilter;
        request.startPath =
            DialogStartFolder() + "/" +
            QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName().toStdString() +
            ".cfg";
        request.defaultSuffix = kSettingsSuffix;
        if (const std::optional<std::string> chosen = prompts_.OpenFileName(request)) {
            const std::string path = WithDefaultSuffix(*chosen, kSettingsSuffix);
            ReadSettingsFile(path);
            ShowConfigFileName(generator_->SettingsFileLabel(), path);
        }
    } catch (...) {
        error = std::current_exception();
    }
    // A position from another desktop's file is pulled onto this one's screens before the
    // next activation moves the window there.
    KeepPositionReachable();

    // The device numbers as the file holds them, and its rate, take effect now.
    OpenStreams();
    if (generatorWasOn) {
        state_.GeneratorOn = true;
        RebuildTone();
    }
    if (error) {
        std::rethrow_exception(error);
    }
}

} // namespace sonivel
