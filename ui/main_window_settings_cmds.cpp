// MainWindow's "Save Settings" and "Load Settings" commands: settings files of the user's
// choosing, written and read through the settings file's writer and reader.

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

CommandDialogs& MainWindow::Dialogs() {
    if (services_.dialogs != nullptr) {
        return *services_.dialogs;
    }
    return qtDialogs_;
}

void MainWindow::OnSaveSettings() {
    FileDialogRequest request;
    request.filter = kSettingsFilter;
    request.startPath = services_.settingsFolder + "/config";
    request.defaultSuffix = kSettingsSuffix;
    const std::optional<std::string> chosen = Dialogs().SaveFileName(request);
    if (!chosen) {
        return;
    }
    const std::string path = WithDefaultSuffix(*chosen, kSettingsSuffix);
    if (FileExists(path) && !Dialogs().AskOkCancel("File " + path + " exists. Overwrite?",
                                                   "Confirm", BoxIcon::Question)) {
        return;
    }
    WriteSettings(path, state_, *this);
    ShowConfigFileName(*settingsFileLabel, path);
}

void MainWindow::OnLoadSettings() {
    const bool generatorWasOn = state_.GeneratorOn;
    state_.GeneratorOn = false;
    if (state_.WaveOutHandle) {
        state_.WaveOutHandle->Reset();
    }
    if (state_.WaveInHandle) {
        state_.WaveInHandle->Reset();
    }
    // A Freq Run stops stepping; FreqRunActive stays as it was.
    freqRunTimer->stop();

    // Whatever happens in the dialog or the read, the streams are opened again and the
    // generator gets its state back: the program is never left silent and deaf.
    std::exception_ptr error;
    try {
        FileDialogRequest request;
        request.filter = kSettingsFilter;
        request.startPath =
            services_.settingsFolder + "/" +
            QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName().toStdString() +
            ".cfg";
        request.defaultSuffix = kSettingsSuffix;
        if (const std::optional<std::string> chosen = Dialogs().OpenFileName(request)) {
            const std::string path = WithDefaultSuffix(*chosen, kSettingsSuffix);
            ReadSettings(path, state_, *this);
            ShowConfigFileName(*settingsFileLabel, path);
        }
    } catch (...) {
        error = std::current_exception();
    }

    // The device numbers as the file holds them, and its rate, take effect now.
    OpenStreams();
    if (generatorWasOn) {
        state_.GeneratorOn = true;
        GenerateWave(state_, *this);
    }
    if (error) {
        std::rethrow_exception(error);
    }
}

} // namespace sonivel
