#pragma once
// The modal boxes and file dialogs the menu commands ask the user through, and opening a
// document in the desktop's viewer. The program uses the Qt versions below; tests put a
// scripted version in the main window's services, so that no command waits on a modal
// loop.
//
// GUI thread only.

#include <QPointer>
#include <QWidget>

#include <optional>
#include <string>

namespace sonivel {

// What a file dialog starts with.
struct FileDialogRequest {
    // The file types shown, as "Description (*.ext)".
    std::string filter;
    // The starting file: its folder is shown and its name offered.
    std::string startPath;
    // Added to a name typed without an extension ("cfg": "name" becomes "name.cfg").
    std::string defaultSuffix;
};

enum class BoxIcon { None, Question };

class CommandDialogs {
public:
    virtual ~CommandDialogs() = default;

    // A save dialog: the chosen full path, or nothing when the user cancels. It does not
    // ask before an existing file is chosen (the command asks).
    virtual std::optional<std::string> SaveFileName(const FileDialogRequest& request) = 0;
    // An open dialog: the chosen full path, or nothing when the user cancels. The name of a
    // file that does not exist is accepted.
    virtual std::optional<std::string> OpenFileName(const FileDialogRequest& request) = 0;
    // A box with the buttons OK and Cancel: true for OK; closing the box counts as Cancel.
    virtual bool AskOkCancel(const std::string& text, const std::string& caption, BoxIcon icon) = 0;
    // Opens the file in the desktop's default viewer, without waiting for it. False when no
    // viewer could be started.
    virtual bool OpenDocument(const std::string& path) = 0;
};

// The Qt versions: Qt's own (non-native) file dialogs, which look and behave the same on
// every desktop, QMessageBox and QDesktopServices. Boxes and dialogs belong to the parent
// window (so they stay above it, also when it is kept on top).
class QtCommandDialogs final : public CommandDialogs {
public:
    explicit QtCommandDialogs(QWidget* parent = nullptr)
        : parent_(parent) {}

    void SetParent(QWidget* parent) { parent_ = parent; }

    std::optional<std::string> SaveFileName(const FileDialogRequest& request) override;
    std::optional<std::string> OpenFileName(const FileDialogRequest& request) override;
    bool AskOkCancel(const std::string& text, const std::string& caption, BoxIcon icon) override;
    bool OpenDocument(const std::string& path) override;

private:
    QPointer<QWidget> parent_;
};

// The path with `suffix` added when its file name has no extension ("a/config" with "cfg"
// gives "a/config.cfg"; "a/x.ini" stays). An empty suffix changes nothing.
std::string WithDefaultSuffix(const std::string& path, const std::string& suffix);

// The file name of a path, without its folder.
std::string FileNameOf(const std::string& path);

// A message's text as a box shows it: the CR bytes that the fixed texts carry beside their
// line feeds are dropped, so every LF is one line break.
std::string BoxDisplayText(const std::string& text);

} // namespace sonivel
