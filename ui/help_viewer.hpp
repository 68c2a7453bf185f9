#pragma once
// The help page: where it is, and showing it. The desktop's viewer is tried first; when no
// viewer can be started, or the desktop's launcher reports that it could not open the page,
// the program's own help window shows it (a text browser over the same HTML, links working).
//
// GUI thread only.

#include <QDialog>

#include <string>

class QTextBrowser;

namespace sonivel {

class Prompts;

// The help page for a program in `programFolder`: "Sonivel Help/index.html" beside the
// program (the build folder, a portable copy) or the installed page (PREFIX/share/sonivel/
// help/index.html beside PREFIX/bin), whichever exists, the first when both do. When neither
// exists: the installed page's path for a program in a "bin" folder, else the one beside it.
std::string HelpPagePath(const std::string& programFolder);

// The program's own help window: one per parent, kept and raised again.
class HelpViewer : public QDialog {
    Q_OBJECT
public:
    explicit HelpViewer(QWidget* parent = nullptr);

    // Loads the page (an HTML file); false when it cannot be read.
    bool Open(const std::string& path);

    QTextBrowser* Browser() const { return browser_; }

private:
    QTextBrowser* browser_;
};

// Shows the page in the parent's help window (made on first use) and raises it.
HelpViewer* ShowHelpWindow(QWidget* parent, const std::string& path);

// Starts the desktop's viewer on the page without waiting for it: xdg-open when it is
// installed (when it ends with a failure status, the page opens in the help window), else
// Qt's desktop services. False when no viewer could be started at all.
bool OpenInDesktopViewer(const std::string& path, QWidget* parent);

// The Help command: "Help not found - PATH" (caption " Sonivel Error") when the page is
// missing; else the desktop's viewer through `prompts`, and the help window when that fails.
void OpenHelp(QWidget* parent, const std::string& path, Prompts& prompts);

} // namespace sonivel
