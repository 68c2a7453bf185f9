// MainWindow construction: the frame, the client canvas, every control at its place, the menus
// and the bindings of the handlers (each runs inside the error guard).

#include "ui/main_window.hpp"

#include "audio/open_streams.hpp"

#include "ui/canvas_view.hpp"
#include "ui/error_guard.hpp"
#include "ui/fonts.hpp"
#include "ui/log_controller.hpp"
#include "ui/measure_dialogs.hpp"
#include "ui/placement.hpp"
#include "ui/response_controller.hpp"
#include "ui/setup_dialog.hpp"
#include "ui/speed_button.hpp"
#include "ui/stream_recovery.hpp"
#include "ui/widget_makers.hpp"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QPalette>
#include <QScreen>
#include <QStyle>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace sonivel {

namespace {

template <class Form>
void Bind(QAction* action, Form* form, void (Form::*handler)()) {
    QObject::connect(action, &QAction::triggered, form,
                     [form, handler] { RunGuarded([&] { (form->*handler)(); }); });
}

// The window's prompts, checked once: a window cannot tell the user anything without them.
Prompts& RequiredPrompts(Prompts* prompts) {
    if (prompts == nullptr) {
        throw std::invalid_argument("the main window needs prompts to show its boxes");
    }
    return *prompts;
}

} // namespace

MainWindow::MainWindow(AppState& state, SetupDialog& setup, MainWindowServices services)
    : QMainWindow(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                               Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                               Qt::WindowCloseButtonHint)
    , state_(state)
    , setup_(setup)
    , calibrationLeft_(setup.CalibrationLeft())
    , calibrationRight_(setup.CalibrationRight())
    , services_(std::move(services))
    , prompts_(RequiredPrompts(services_.prompts))
    , canvas_(kClientWidth, kClientHeight, QColor(kSkyBlue))
    , labelFont_(PanelLabelFont())
    , mailbox_(
          *this, [this](std::unique_ptr<CaptureBlock> block) { OnCapturedBlock(std::move(block)); },
          [this](Direction direction, const std::string& reason) {
              recovery_->OnStreamFailure(direction, reason);
          }) {
    if (!services_.quit) {
        services_.quit = [] { QCoreApplication::exit(0); };
    }
    setWindowTitle(kApplicationTitle);
    setFont(UiFont(Face::SansSerif, 11));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(kSkyBlue));
    // The texts standing on the fixed sky blue keep the style's own (dark) text colours
    // whatever the desktop's palette: a dark theme's light text would vanish on it.
    const QPalette standard = style()->standardPalette();
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        pal.setColor(group, QPalette::WindowText, standard.color(group, QPalette::WindowText));
    }
    setPalette(pal);

    connect(&setup_.CalibrationLeft(), &QLineEdit::textChanged, this,
            [this] { calibrationLeft_.Changed(); });
    connect(&setup_.CalibrationRight(), &QLineEdit::textChanged, this,
            [this] { calibrationRight_.Changed(); });
    view_ = new CanvasView(canvas_, this);
    view_->setObjectName("clientView");
    view_->SetPaintHandler([this] { RunGuarded([this] { OnSystemPaint(); }); });
    setCentralWidget(view_);
    meter_ = std::make_unique<MeterPanel>(*view_, canvas_);
    StreamRecoveryLinks streams;
    streams.lost = [this](const std::string& device) { ShowStreamsLost(device); };
    streams.opened = [this] { ShowFallbackNote(); };
    streams.back = [this] { ShowStreamsBack(); };
    recovery_ = std::make_unique<StreamRecovery>(state_, *services_.audio, mailbox_, prompts_,
                                                 std::move(streams), this);
    GeneratorPanelLinks links;
    links.calibrationText = [this] { return setup_.CalibrationOutput().Text(); };
    links.streamsLost = [this] { return recovery_->Lost(); };
    links.prompts = &prompts_;
    links.toneWriteFailed = [this](const std::string& text, const std::string& caption) {
        recovery_->LossAwareFatal(text, caption);
    };
    generator_ = std::make_unique<GeneratorPanel>(state_, *view_, canvas_, std::move(links), this);
    generator_->setObjectName("generatorPanel");
    for (QPushButton* button : view_->findChildren<QPushButton*>()) {
        button->setStyleSheet("QPushButton { padding: 0px; }");
    }
    ShowStartSettingsName();
    BuildMenus();
    BindHandlers();
    // The client area keeps its size: the frame is the menu bar plus 381 x 477.
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    StartUp();
    // Placed at the saved position before the first showing (activation moves it there
    // again); a position whose title bar no screen would show is pulled onto the nearest.
    KeepPositionReachable();
    move(state_.FormLeft, state_.FormTop);
}

MainWindow::~MainWindow() {
    StopMeasuring();
    // The capture thread posts its blocks to this window: stop both streams before it goes.
    CloseStreams();
}

void MainWindow::KeepPositionReachable() {
    const QPoint place = ReachablePosition(*this, QPoint(state_.FormLeft, state_.FormTop));
    state_.FormLeft = place.x();
    state_.FormTop = place.y();
}

void MainWindow::BuildMenus() {
    const auto named = [](QAction* action, const char* name) {
        action->setObjectName(name);
        return action;
    };
    QMenu* options = menuBar()->addMenu(" Options ");
    setupAction_ = named(options->addAction("Set-up"), "setupAction");
    options->addSeparator();
    clearFreqListAction_ = named(options->addAction("Clear Freq List"), "clearFreqListAction");
    standardFreqListAction_ =
        named(options->addAction("Standard Freq List"), "standardFreqListAction");
    options->addSeparator();
    loadSettingsAction_ = named(options->addAction("Load Settings"), "loadSettingsAction");
    saveSettingsAction_ = named(options->addAction("Save Settings"), "saveSettingsAction");
    options->addSeparator();
    logReadoutsAction_ = named(options->addAction("Log Read-outs..."), "logReadoutsAction");
    logReadoutsAction_->setCheckable(true);
    options->addSeparator();
    exitAction_ = named(options->addAction("Exit"), "exitAction");
    BuildMeasureMenu();
    QMenu* help = menuBar()->addMenu("  Help  ");
    aboutAction_ = named(help->addAction("About"), "aboutAction");
    helpAction_ = named(help->addAction("Help"), "helpAction");
    // The desktop's keys: F1 for help, Ctrl+Q to quit as Exit does.
    // (Named keys: some platforms' themes bind no key to the standard Quit.)
    helpAction_->setShortcut(QKeySequence(Qt::Key_F1));
    exitAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
}

void MainWindow::BindHandlers() {
    Bind(setupAction_, this, &MainWindow::OnSetup);
    Bind(clearFreqListAction_, this, &MainWindow::OnClearFreqList);
    Bind(standardFreqListAction_, this, &MainWindow::OnStandardFreqList);
    Bind(loadSettingsAction_, this, &MainWindow::OnLoadSettings);
    Bind(saveSettingsAction_, this, &MainWindow::OnSaveSettings);
    Bind(exitAction_, this, &MainWindow::OnExit);
    Bind(aboutAction_, this, &MainWindow::OnAbout);
    Bind(helpAction_, this, &MainWindow::OnHelp);
}

std::string MainWindow::SettingsPath() const {
    if (!services_.settings.writePath.empty()) {
        return services_.settings.writePath;
    }
    return DefaultSettingsPath(services_.settingsFolder);
}

std::string MainWindow::SettingsReadPath() const {
    if (!services_.settings.readPath.empty()) {
        return services_.settings.readPath;
    }
    return SettingsPath();
}

std::string MainWindow::SettingsFolder() const {
    const std::string path = SettingsPath();
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string MainWindow::ProgramFolder() const {
    return services_.programFolder.empty() ? services_.settingsFolder : services_.programFolder;
}

void MainWindow::WriteDefaultSettings() {
    const std::string path = SettingsPath();
    if (services_.settings.perUser) {
        // A folder that cannot be made shows as the write's own error.
        static_cast<void>(CreateSettingsFolder(path));
    }
    WriteSettings(path, state_, ControlValues());
}

} // namespace sonivel
