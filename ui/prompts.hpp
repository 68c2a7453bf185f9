#pragma once
// Everything the program asks or tells the user through: message boxes, the fatal audio
// error, the error box of the handler guard, the file dialogs and OK/Cancel boxes of the
// menu commands, and opening a document in the desktop's viewer. The program uses the Qt
// version below; tests give a recording version, so that nothing waits on a modal loop.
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

class Prompts {
public:
    virtual ~Prompts() = default;

    // A modal box with one OK button and no icon; returns when the user has closed it.
    virtual void ShowMessage(const std::string& text, const std::string& caption) = 0;
    // A fatal audio error: the box as ShowMessage, then the process ends at once with exit
    // status 0, writing nothing and waiting on no audio thread. Never returns (test versions
    // record the box and throw).
    [[noreturn]] virtual void FatalAudioError(const std::string& text,
                                              const std::string& caption) = 0;
    // The application error box of the handler guard (error_guard.hpp): a stop icon, an OK
    // button, the application title and `boxText` as given.
    virtual void ShowErrorBox(const std::string& boxText) = 0;

    // A save dialog: the chosen full path, or nothing when the user cancels. It does not
    // ask before an existing file is chosen (the command asks). It belongs to `owner` (stays
    // above it) when given, else to the prompts' own parent.
    virtual std::optional<std::string> SaveFileName(const FileDialogRequest& request,
                                                    QWidget* owner = nullptr) = 0;
    // An open dialog: the chosen full path, or nothing when the user cancels. The name of a
    // file that does not exist is accepted.
    virtual std::optional<std::string> OpenFileName(const FileDialogRequest& request) = 0;
    // A box with the buttons OK and Cancel: true for OK; closing the box counts as Cancel.
    // It belongs to `owner` when given, else to the prompts' own parent.
    virtual bool AskOkCancel(const std::string& text, const std::string& caption, BoxIcon icon,
                             QWidget* owner = nullptr) = 0;
    // Opens the file in the desktop's default viewer, without waiting for it. False when no
    // viewer could be started.
    virtual bool OpenDocument(const std::string& path) = 0;
};

// The Qt version: QMessageBox, Qt's own (non-native) file dialogs, which look and behave the
// same on every desktop, and QDesktopServices. The file dialogs and OK/Cancel boxes belong to
// the parent window (so they stay above it, also when it is kept on top); the message and
// fatal boxes stand alone; the error box belongs to the active window.
class QtPrompts final : public Prompts {
public:
    explicit QtPrompts(QWidget* parent = nullptr)
        : parent_(parent) {}

    void SetParent(QWidget* parent) { parent_ = parent; }

    void ShowMessage(const std::string& text, const std::string& caption) override;
    [[noreturn]] void FatalAudioError(const std::string& text, const std::string& caption) override;
    void ShowErrorBox(const std::string& boxText) override;

    std::optional<std::string> SaveFileName(const FileDialogRequest& request,
                                            QWidget* owner = nullptr) override;
    std::optional<std::string> OpenFileName(const FileDialogRequest& request) override;
    bool AskOkCancel(const std::string& text, const std::string& caption, BoxIcon icon,
                     QWidget* owner = nullptr) override;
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
