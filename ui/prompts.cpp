/*
 * Shows the program's questions and messages as modal Qt boxes and dialogs, and holds the small
 * text helpers they need. Saving and opening share RunFileDialog, which gives a path or nothing
 * and completes the path with WithDefaultSuffix. The parent window is held in a QPointer, so once
 * that window is gone the dialogs simply open without a parent.
 */
#include "ui/prompts.hpp"

#include "ui/error_guard.hpp"
#include "ui/help_viewer.hpp"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>

namespace sonivel {

namespace {

std::optional<std::string> RunFileDialog(QWidget* parent, const FileDialogRequest& request,
                                         QFileDialog::AcceptMode mode) {
    const QFileInfo start(QString::fromStdString(request.startPath));
    QFileDialog dialog(parent, QString(), start.absolutePath(),
                       QString::fromStdString(request.filter));
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    dialog.setAcceptMode(mode);
    // The open dialog takes names of files that do not exist too.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(QString::fromStdString(request.defaultSuffix));
    dialog.selectFile(start.fileName());
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    const QStringList chosen = dialog.selectedFiles();
    // An empty choice counts as a cancel, so callers never get an empty path.
    if (chosen.isEmpty() || chosen.front().isEmpty()) {
        return std::nullopt;
    }
    // A suffix the dialog has already added is not doubled, because a name with a dot comes back
    // unchanged.
    return WithDefaultSuffix(chosen.front().toStdString(), request.defaultSuffix);
}

} // namespace

void QtPrompts::ShowMessage(const std::string& text, const std::string& caption) {
    QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(caption),
                    QString::fromStdString(text), QMessageBox::Ok);
    box.exec();
}

void QtPrompts::FatalAudioError(const std::string& text, const std::string& caption) {
    ShowMessage(text, caption);
    // _Exit runs no destructors or exit handlers and need not flush stdio, so buffered output is
    // flushed here first.
    std::fflush(nullptr);
    std::_Exit(0);
}

void QtPrompts::ShowErrorBox(const std::string& boxText) {
    QMessageBox box(QMessageBox::Critical, QString::fromUtf8(kApplicationTitle),
                    QString::fromUtf8(boxText.c_str()), QMessageBox::Ok,
                    QApplication::activeWindow());
    box.exec();
}

std::optional<std::string> QtPrompts::SaveFileName(const FileDialogRequest& request,
                                                   QWidget* owner) {
    return RunFileDialog(owner != nullptr ? owner : parent_.data(), request,
                         QFileDialog::AcceptSave);
}

std::optional<std::string> QtPrompts::OpenFileName(const FileDialogRequest& request) {
    return RunFileDialog(parent_, request, QFileDialog::AcceptOpen);
}

bool QtPrompts::AskOkCancel(const std::string& text, const std::string& caption, BoxIcon icon,
                            QWidget* owner) {
    QMessageBox box(icon == BoxIcon::Question ? QMessageBox::Question : QMessageBox::NoIcon,
                    QString::fromStdString(caption), QString::fromStdString(BoxDisplayText(text)),
                    QMessageBox::Ok | QMessageBox::Cancel,
                    owner != nullptr ? owner : parent_.data());
    // Without this Qt guesses the format, and text that looks like markup, such as a file name
    // with tags, would not show as written.
    box.setTextFormat(Qt::PlainText);
    box.setEscapeButton(QMessageBox::Cancel);
    return box.exec() == QMessageBox::Ok;
}

bool QtPrompts::OpenDocument(const std::string& path) {
    return OpenInDesktopViewer(path, parent_);
}

std::string WithDefaultSuffix(const std::string& path, const std::string& suffix) {
    if (suffix.empty()) {
        return path;
    }
    // Only the file name is searched for a dot: "a.b/config" with "cfg" becomes "a.b/config.cfg",
    // while ".config" stays. A path ending in "/" has no name and stays too.
    const std::string name = FileNameOf(path);
    if (name.empty() || name.find('.') != std::string::npos) {
        return path;
    }
    return path + "." + suffix;
}

// Only "/" separates folders. A path without one is returned whole, and "a/" gives an empty name.
std::string FileNameOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "\r\n" becomes "\n". A CR that stands alone is dropped as well, without leaving a line break.
std::string BoxDisplayText(const std::string& text) {
    std::string shown;
    shown.reserve(text.size());
    for (const char c : text) {
        if (c != '\r') {
            shown.push_back(c);
        }
    }
    return shown;
}

} // namespace sonivel
