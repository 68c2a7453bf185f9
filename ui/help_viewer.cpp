/*
 * Finds the help page on disk and gets it onto the screen, falling back step by step. OpenHelp
 * asks the prompts first and turns to ShowHelpWindow when they report failure. OpenInDesktopViewer
 * returns before its launcher has ended, so a failure arrives later through the process's signals,
 * whose handlers call ShowHelpWindow themselves. They need a running event loop, and the page may
 * appear after the call has returned.
 */
#include "ui/help_viewer.hpp"

#include "core/box_texts.hpp"
#include "platform/version.hpp"
#include "ui/prompts.hpp"

#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QShortcut>
#include <QStandardPaths>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include <filesystem>
#include <memory>

namespace sonivel {

namespace {

constexpr const char* kHelpErrorCaption = box_texts::kSonivelErrorCaption;
// A launcher that fails does so at once; one that ends later with an error is a viewer the
// user has closed, and says nothing about the page.
constexpr qint64 kLauncherFailureWindowMs = 10000;

// The error_code overload keeps a path that cannot be examined from throwing: it counts as no
// file, and so does a folder.
bool IsFile(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::is_regular_file(path, ignored);
}

} // namespace

std::string HelpPagePath(const std::string& programFolder) {
    const std::string beside = programFolder + "/Sonivel Help/index.html";
    // lexically_normal folds any ".." parts by text alone, without following symbolic links.
    const std::string installed =
        std::filesystem::path(programFolder + "/" + kHelpFromBinDir).lexically_normal().string();
    if (IsFile(beside)) {
        return beside;
    }
    if (IsFile(installed)) {
        return installed;
    }
    // Expects the folder without a trailing slash: "/usr/bin" has the filename "bin", but
    // "/usr/bin/" has an empty one.
    const bool inBin = std::filesystem::path(programFolder).lexically_normal().filename() == "bin";
    return inBin ? installed : beside;
}

HelpViewer::HelpViewer(QWidget* parent)
    : QDialog(parent, Qt::Window) {
    setWindowTitle("Sonivel Help");
    browser_ = new QTextBrowser(this);
    // Links to other pages and to anchors follow inside the window; web links go to the
    // desktop's browser.
    browser_->setOpenLinks(true);
    browser_->setOpenExternalLinks(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(browser_);
    // A page's width of text, and most of the screen's height.
    QSize size(720, 760);
    // Without a screen the full size stands. With 1024 x 768 available the limit is 921 x 691, so
    // 720 x 760 becomes 720 x 691.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QSize area = screen->availableGeometry().size();
        size = size.boundedTo(QSize(area.width() * 9 / 10, area.height() * 9 / 10));
    }
    resize(size);
    // Escape closes it as a dialog; Ctrl+W as the desktop's other windows.
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_W), this), &QShortcut::activated, this,
            &QWidget::close);
}

// Readability is tested first because setSource returns no result; on failure the browser keeps
// the page it had.
bool HelpViewer::Open(const std::string& path) {
    const QString file = QString::fromStdString(path);
    if (!QFileInfo(file).isReadable()) {
        return false;
    }
    browser_->setSource(QUrl::fromLocalFile(file), QTextDocument::HtmlResource);
    return true;
}

HelpViewer* ShowHelpWindow(QWidget* parent, const std::string& path) {
    HelpViewer* viewer = nullptr;
    if (parent != nullptr) {
        viewer = parent->findChild<HelpViewer*>(QString(), Qt::FindDirectChildrenOnly);
    }
    if (viewer == nullptr) {
        viewer = new HelpViewer(parent);
        // A parented window is only hidden by closing and is found again next time; without a
        // parent nothing else would delete it.
        if (parent == nullptr) {
            viewer->setAttribute(Qt::WA_DeleteOnClose);
        }
    }
    if (!viewer->Open(path)) {
        return nullptr;
    }
    viewer->show();
    viewer->raise();
    viewer->activateWindow();
    return viewer;
}

bool OpenInDesktopViewer(const std::string& path, QWidget* parent) {
    const QString launcher = QStandardPaths::findExecutable("xdg-open");
    if (launcher.isEmpty()) {
        return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
    }
    // xdg-open says by its exit status whether it found a viewer: watch it, without waiting.
    auto* process = new QProcess(parent);
    process->setProgram(launcher);
    process->setArguments({QString::fromStdString(path)});
    process->setStandardInputFile(QProcess::nullDevice());
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    // Reads null once the parent is destroyed, so a late handler passes on no dangling pointer.
    QPointer<QWidget> owner(parent);
    QObject::connect(process, &QProcess::finished, process,
                     [process, owner, path, started](int code, QProcess::ExitStatus status) {
                         process->deleteLater();
                         const bool failed = status != QProcess::NormalExit || code != 0;
                         // Exit code 3 after 200 ms opens the help window; the same code after
                         // 60000 ms does nothing.
                         if (failed && started->elapsed() < kLauncherFailureWindowMs) {
                             ShowHelpWindow(owner, path);
                         }
                     });
    QObject::connect(process, &QProcess::errorOccurred, process,
                     [process, owner, path](QProcess::ProcessError error) {
                         // A process that never started emits no finished signal, so the clean-up
                         // and the fallback happen here. A crash does emit it and is left to the
                         // handler above, which keeps the page from being shown twice.
                         if (error == QProcess::FailedToStart) {
                             process->deleteLater();
                             ShowHelpWindow(owner, path);
                         }
                     });
    process->start();
    return true;
}

// The message also appears when the page exists but neither way could show it.
void OpenHelp(QWidget* parent, const std::string& path, Prompts& prompts) {
    if (IsFile(path)) {
        if (prompts.OpenDocument(path) || ShowHelpWindow(parent, path) != nullptr) {
            return;
        }
    }
    prompts.ShowMessage(box_texts::kHelpNotFound + path, kHelpErrorCaption);
}

} // namespace sonivel
