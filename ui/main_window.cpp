// MainWindow construction: the frame, the client canvas, every control at its place, the menus
// and the bindings of the handlers (each runs inside the error guard).

#include "ui/main_window.hpp"

#include "ui/canvas_view.hpp"
#include "ui/error_guard.hpp"
#include "ui/fonts.hpp"
#include "ui/log_controller.hpp"
#include "ui/measure_dialogs.hpp"
#include "ui/placement.hpp"
#include "ui/response_controller.hpp"
#include "ui/setup_dialog.hpp"
#include "ui/speed_button.hpp"
#include "ui/widget_makers.hpp"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QPalette>
#include <QScreen>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace sonivel {

namespace {

template <class Form>
void Bind(QAbstractButton* button, Form* form, void (Form::*handler)()) {
    QObject::connect(button, &QAbstractButton::clicked, form,
                     [form, handler] { RunGuarded([&] { (form->*handler)(); }); });
}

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

MainWindow::MainWindow(AppState& state, SetupDialog& form2, MainWindowServices services)
    : QMainWindow(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                               Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                               Qt::WindowCloseButtonHint)
    , state_(state)
    , form2_(form2)
    , services_(std::move(services))
    , prompts_(RequiredPrompts(services_.prompts))
    , canvas_(kClientWidth, kClientHeight, QColor(kSkyBlue))
    , labelFont_(PanelLabelFont())
    , mailbox_(
          *this, [this](std::unique_ptr<CaptureBlock> block) { OnCapturedBlock(std::move(block)); },
          [this](Direction direction, const std::string& reason) {
              OnStreamFailure(direction, reason);
          }) {
    if (!services_.quit) {
        services_.quit = [] { QCoreApplication::exit(0); };
    }
    setWindowTitle(kApplicationTitle);
    setFont(UiFont(Face::SansSerif, 11));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(kSkyBlue));
    setPalette(pal);

    view_ = new CanvasView(canvas_, this);
    view_->SetPaintHandler([this] { RunGuarded([this] { OnSystemPaint(); }); });
    setCentralWidget(view_);
    meter_ = std::make_unique<MeterPanel>(*view_, canvas_);
    BuildGeneratorPanel();
    ShowStartSettingsName();
    BuildMenus();
    // While the streams are lost, a reconnect is tried once a second.
    reconnectTimer_ = new QTimer(this);
    reconnectTimer_->setInterval(1000);
    connect(reconnectTimer_, &QTimer::timeout, this,
            [this] { RunGuarded([this] { OnReconnectTick(); }); });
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

void MainWindow::CloseStreams() {
    if (state_.WaveInHandle) {
        state_.WaveInHandle->Reset();
    }
    if (state_.WaveOutHandle) {
        state_.WaveOutHandle->Reset();
    }
    state_.WaveInHandle.reset();
    state_.WaveOutHandle.reset();
}

void MainWindow::BuildGeneratorPanel() {
    MakePanel(view_, " Generator ", 171, 17, 205, 448, true);
    const QFont label13 = UiFont(Face::SansSerif, 13);

    // Settings file name and the save-on-exit switch, in the free space at the panel's top.
    settingsFileLabel = MakeLabel(view_, "Default settings", 184, 38, 180, 16);
    settingsFileLabel->setFont(UiFont(Face::SansSerif, 11, true));
    FitLabel(settingsFileLabel);
    saveOnExitBox = new QCheckBox("Save as default on Exit", view_);
    saveOnExitBox->setObjectName("SaveOnExit");
    saveOnExitBox->setGeometry(184, 60, 180, 20);

    sampleRateLabel = MakeLabel(view_, "Sample Rate:", 184, 89, 180, 16);

    // Frequency list and stepping.
    freqListLabel = MakeLabel(view_, "Freq List", 184, 118, 51, 16);
    freqListAdd = MakeButton(view_, "add", 255, 117, 34, 21);
    freqListDelete = MakeButton(view_, "del", 299, 117, 31, 21);
    freqBox = new QComboBox(view_);
    freqBox->setEditable(true);
    freqBox->setGeometry(246, 156, 97, 30);
    freqBox->setFont(UiFont(Face::Arial, 19, true));
    freqBox->setInsertPolicy(QComboBox::NoInsert);
    freqBox->setCompleter(nullptr);
    freqBox->view()->setStyleSheet("QAbstractItemView::item { height: 22px; }");
    freqLabel = MakeLabel(view_, "Freq Hz", 184, 163, 47, 16);
    freqLabel->setAlignment(Qt::AlignRight | Qt::AlignTop);
    freqStepUp = MakeButton(view_, "+", 345, 155, 24, 16);
    freqStepDown = MakeButton(view_, "-", 345, 172, 24, 16);
    freqUp1000 = MakeButton(view_, "+", 246, 190, 24, 16);
    freqUp100 = MakeButton(view_, "+", 270, 190, 24, 16);
    freqUp10 = MakeButton(view_, "+", 295, 190, 24, 16);
    freqUp1 = MakeButton(view_, "+", 320, 190, 24, 16);
    freqDown1000 = MakeButton(view_, "-", 247, 207, 24, 16);
    freqDown100 = MakeButton(view_, "-", 271, 207, 24, 16);
    freqDown10 = MakeButton(view_, "-", 295, 207, 24, 16);
    freqDown1 = MakeButton(view_, "-", 320, 207, 24, 16);
    freqPreset1000 = MakeButton(view_, "1000", 184, 200, 41, 17);

    // Level.
    levelLabel = MakeLabel(view_, "Level dB", 184, 247, 53, 16);
    levelBox = MakeEdit(view_, "  -10.0", 269, 242, 72, 30);
    levelBox->setFont(UiFont(Face::Arial, 19, true));
    levelBox->setFocusPolicy(Qt::ClickFocus);
    levelUp10 = MakeButton(view_, "+", 270, 275, 24, 16);
    levelUp1 = MakeButton(view_, "+", 294, 275, 24, 16);
    levelUpTenth = MakeButton(view_, "+", 318, 275, 24, 16);
    levelDown10 = MakeButton(view_, "-", 270, 292, 24, 16);
    levelDown1 = MakeButton(view_, "-", 294, 292, 24, 16);
    levelDownTenth = MakeButton(view_, "-", 318, 292, 24, 16);
    levelPresetZero = MakeButton(view_, "0 dB", 216, 280, 33, 25);
    levelPresetMinus10 = MakeButton(view_, "-10", 184, 280, 33, 25);

    // Frequency run.
    freqRun = MakeButton(view_, "Freq Run", 184, 322, 57, 25);
    stepTimeLabel = MakeLabel(view_, "Time mS", 264, 328, 41, 13);
    stepTimeBox = MakeEdit(view_, "1000", 312, 324, 41, 21);
    freqRunTimer = new QTimer(this);

    // Output switching and muting.
    muteLabel = MakeLabel(view_, "Mute", 184, 386, 29, 16);
    muteLabel->setFont(label13);
    FitLabel(muteLabel);
    muteLeft = MakeSpeedButton(view_, "Left", 240, 385, 43, 22);
    muteLeft->SetGroup(1, true);
    swapChannels = MakeButton(view_, "<>", 288, 388, 25, 17);
    swapChannels->setFont(UiFont(Face::SansSerif, 11, true));
    swapChannels->setToolTip("Toggle Left / Right");
    muteRight = MakeSpeedButton(view_, "Right", 320, 385, 43, 22);
    muteRight->SetGroup(2, true);
    outputLabel = MakeLabel(view_, "Output", 184, 419, 38, 16);
    outputLabel->setFont(label13);
    FitLabel(outputLabel);
    outputOff = MakeSpeedButton(view_, "off", 240, 416, 43, 22);
    outputOn = MakeSpeedButton(view_, "on", 320, 416, 43, 22);
    outputOff->SetGroup(5, false);
    outputOn->SetGroup(5, false, outputOff);
    outputOff->SetDown(true);

    for (QPushButton* button : view_->findChildren<QPushButton*>()) {
        button->setStyleSheet("QPushButton { padding: 0px; }");
    }
}

void MainWindow::BuildMenus() {
    QMenu* options = menuBar()->addMenu(" Options ");
    setupAction = options->addAction("Set-up");
    options->addSeparator();
    clearFreqListAction = options->addAction("Clear Freq List");
    standardFreqListAction = options->addAction("Standard Freq List");
    options->addSeparator();
    loadSettingsAction = options->addAction("Load Settings");
    saveSettingsAction = options->addAction("Save Settings");
    options->addSeparator();
    logReadoutsAction = options->addAction("Log Read-outs...");
    logReadoutsAction->setCheckable(true);
    options->addSeparator();
    exitAction = options->addAction("Exit");
    BuildMeasureMenu();
    QMenu* help = menuBar()->addMenu("  Help  ");
    aboutAction = help->addAction("About");
    helpAction = help->addAction("Help");
}

void MainWindow::BindHandlers() {
    Bind(outputOff, this, &MainWindow::OnOutputOff);
    Bind(outputOn, this, &MainWindow::OnOutputOn);
    Bind(muteLeft, this, &MainWindow::OnMute);
    Bind(muteRight, this, &MainWindow::OnMute);
    Bind(swapChannels, this, &MainWindow::OnSwapChannels);
    Bind(levelUp10, this, &MainWindow::OnLevelUp10);
    Bind(levelUp1, this, &MainWindow::OnLevelUp1);
    Bind(levelUpTenth, this, &MainWindow::OnLevelUpTenth);
    Bind(levelDown10, this, &MainWindow::OnLevelDown10);
    Bind(levelDown1, this, &MainWindow::OnLevelDown1);
    Bind(levelDownTenth, this, &MainWindow::OnLevelDownTenth);
    Bind(levelPresetZero, this, &MainWindow::OnLevelPresetZero);
    Bind(levelPresetMinus10, this, &MainWindow::OnLevelPresetMinus10);
    Bind(freqListAdd, this, &MainWindow::OnFreqListAdd);
    Bind(freqListDelete, this, &MainWindow::OnFreqListDelete);
    Bind(freqUp1000, this, &MainWindow::OnFreqUp1000);
    Bind(freqUp100, this, &MainWindow::OnFreqUp100);
    Bind(freqUp10, this, &MainWindow::OnFreqUp10);
    Bind(freqUp1, this, &MainWindow::OnFreqUp1);
    Bind(freqDown1000, this, &MainWindow::OnFreqDown1000);
    Bind(freqDown100, this, &MainWindow::OnFreqDown100);
    Bind(freqDown10, this, &MainWindow::OnFreqDown10);
    Bind(freqDown1, this, &MainWindow::OnFreqDown1);
    Bind(freqPreset1000, this, &MainWindow::OnFreqPreset1000);
    Bind(freqStepUp, this, &MainWindow::OnFreqStepUp);
    Bind(freqStepDown, this, &MainWindow::OnFreqStepDown);
    Bind(freqRun, this, &MainWindow::OnFreqRun);
    Bind(setupAction, this, &MainWindow::OnSetup);
    Bind(clearFreqListAction, this, &MainWindow::OnClearFreqList);
    Bind(standardFreqListAction, this, &MainWindow::OnStandardFreqList);
    Bind(loadSettingsAction, this, &MainWindow::OnLoadSettings);
    Bind(saveSettingsAction, this, &MainWindow::OnSaveSettings);
    Bind(exitAction, this, &MainWindow::OnExit);
    Bind(aboutAction, this, &MainWindow::OnAbout);
    Bind(helpAction, this, &MainWindow::OnHelp);

    // The level box acts on Enter; the frequency box on typing and on picking an entry
    // (never when code selects an entry or sets its text).
    connect(levelBox, &QLineEdit::returnPressed, this,
            [this] { RunGuarded([this] { OnLevelEntered(); }); });
    connect(freqBox->lineEdit(), &QLineEdit::textEdited, this,
            [this] { RunGuarded([this] { OnFreqChanged(); }); });
    connect(freqBox, &QComboBox::activated, this,
            [this] { RunGuarded([this] { OnFreqChanged(); }); });
    // On Enter or when the box loses focus, the combo box would select an entry whose text
    // matches the typed one and report it as picked: a second change for text already
    // taken up while it was typed. Typed text reaches the handler through typing alone.
    disconnect(freqBox->lineEdit(), &QLineEdit::editingFinished, freqBox, nullptr);
    connect(freqRunTimer, &QTimer::timeout, this,
            [this] { RunGuarded([this] { OnFreqRunStep(); }); });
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
    WriteSettings(path, state_, *this);
}

} // namespace sonivel
