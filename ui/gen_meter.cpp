// TForm1 construction: the frame, the client canvas, every control at its place, the menus
// and the bindings of the handlers (each runs inside the error guard).

#include "ui/gen_meter.hpp"

#include "ui/canvas_view.hpp"
#include "ui/error_guard.hpp"
#include "ui/fonts.hpp"
#include "ui/placement.hpp"
#include "ui/speed_button.hpp"
#include "ui/unit2.hpp"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QPalette>
#include <QScreen>

#include <algorithm>
#include <utility>

namespace sonivel {

namespace {

// Labels size themselves to their text (never smaller than designed): our faces run a
// little wider than the designed ones.
void FitLabel(QLabel* label) {
    // The size hint depends on the label's font and text, so call this again after setFont. It
    // only grows: a label 180 wide whose text needs 90 stays at 180.
    const QSize hint = label->sizeHint();
    label->resize(std::max(label->width(), hint.width()), std::max(label->height(), hint.height()));
}

// With the default size of 0 x 0 the label takes exactly its text's size in the font it inherits
// at that moment.
QLabel* MakeLabel(QWidget* parent, const QString& text, int x, int y, int width = 0,
                  int height = 0) {
    auto* label = new QLabel(text, parent);
    label->move(x, y);
    label->resize(width, height);
    FitLabel(label);
    return label;
}

QPushButton* MakeButton(QWidget* parent, const QString& caption, int x, int y, int width,
                        int height) {
    auto* button = new QPushButton(caption, parent);
    button->setGeometry(x, y, width, height);
    button->setAutoDefault(false);
    return button;
}

SpeedButton* MakeSpeedButton(QWidget* parent, const QString& caption, int x, int y, int width,
                             int height) {
    auto* button = new SpeedButton(caption, parent);
    button->setGeometry(x, y, width, height);
    return button;
}

QLineEdit* MakeEdit(QWidget* parent, const QString& text, int x, int y, int width, int height) {
    auto* edit = new QLineEdit(text, parent);
    edit->setGeometry(x, y, width, height);
    return edit;
}

// A line edit used as a lamp. It starts disabled, with grey text on dark red; enabling it turns
// the text black, since the palette carries a text colour for each state. The Active and Inactive
// groups get the same black, so the lamp looks alike whether or not the window has the focus.
QLineEdit* MakeOverLamp(QWidget* parent, int x, int y) {
    QLineEdit* lamp = MakeEdit(parent, "OVER", x, y, 36, 22);
    lamp->setObjectName("OverLamp");
    lamp->setReadOnly(true);
    // Together with read-only this keeps the lamp out of the Tab order and stops a click from
    // putting the cursor in it.
    lamp->setFocusPolicy(Qt::NoFocus);
    lamp->setFont(UiFont(Face::Arial, 11, true));
    lamp->setAlignment(Qt::AlignCenter);
    lamp->setTextMargins(0, 0, 0, 0);
    QPalette pal = lamp->palette();
    pal.setColor(QPalette::Base, QColor(kDarkRed));
    pal.setColor(QPalette::Disabled, QPalette::Text, QColor(128, 128, 128));
    pal.setColor(QPalette::Active, QPalette::Text, QColor(0, 0, 0));
    pal.setColor(QPalette::Inactive, QPalette::Text, QColor(0, 0, 0));
    lamp->setPalette(pal);
    lamp->setEnabled(false);
    return lamp;
}

// Shows a figure in a box the user can neither edit nor focus; its text is changed by code alone.
QLineEdit* MakeReadout(QWidget* parent, int x, int y) {
    QLineEdit* readout = MakeEdit(parent, "0.0", x, y, 64, 35);
    readout->setReadOnly(true);
    readout->setFocusPolicy(Qt::NoFocus);
    readout->setFont(UiFont(Face::Arial, 23, true));
    readout->setTextMargins(0, 0, 0, 0);
    return readout;
}

// A framed panel with its title on the frame's top edge, as a group box shows it.
void MakePanel(CanvasView* view, const QString& title, int x, int y, int width, int height,
               bool raised) {
    // The frame is a sibling of the controls drawn inside it, not their parent, so their positions
    // count from the view's corner. Siblings made later lie on top, which is why a panel has to be
    // made before its controls.
    auto* frame = new QFrame(view);
    if (raised) {
        frame->setFrameStyle(QFrame::Panel | QFrame::Raised);
        frame->setLineWidth(2);
    } else {
        frame->setFrameStyle(QFrame::Box | QFrame::Sunken);
    }
    frame->setGeometry(x, y, width, height);
    view->MarkDecoration(frame);
    // A child of the view, because a child of the frame would be clipped at its edge. For the
    // meter panel at (6, 17) the title lands at (14, 10) and straddles the top line.
    QLabel* caption = MakeLabel(view, title, x + 8, y - 7);
    caption->setFont(UiFont(Face::Arial, 13, true));
    FitLabel(caption);
    // Fills the title's background with the window colour, so that the frame's line doesn't run
    // through the text.
    caption->setAutoFillBackground(true);
}

// The handler is a member function without arguments, so the signal's checked state is dropped and
// a handler shared by two buttons isn't told which one was clicked.
template <class Form>
void Bind(QAbstractButton* button, Form* form, void (Form::*handler)()) {
    // `form` is also the connection's context, so the connection ends with the form and the lambda
    // can't run on a destroyed one. The lambda copies both pointers because it outlives this call.
    // The guard keeps exceptions from passing through Qt's event loop, which doesn't support them.
    QObject::connect(button, &QAbstractButton::clicked, form,
                     [form, handler] { RunGuarded([&] { (form->*handler)(); }); });
}

template <class Form>
void Bind(QAction* action, Form* form, void (Form::*handler)()) {
    QObject::connect(action, &QAction::triggered, form,
                     [form, handler] { RunGuarded([&] { (form->*handler)(); }); });
}

} // namespace

// The order of the steps matters: the view is the parent of the controls, and BindHandlers needs
// the controls, the timer and the menu actions to exist. The window flags leave out the maximize
// button, as the client area has a fixed size.
TForm1::TForm1(AppState& state, TForm2& form2, MainWindowServices services)
    : QMainWindow(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                               Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                               Qt::WindowCloseButtonHint)
    , state_(state)
    , form2_(form2)
    , services_(std::move(services))
    , canvas_(kClientWidth, kClientHeight, QColor(kSkyBlue))
    , labelFont_(PanelLabelFont()) {
    // Tests the member, since `services` has been moved from. Without a quit function of the
    // caller's, the event loop is left with exit code 0.
    if (!services_.quit) {
        services_.quit = [] { QCoreApplication::exit(0); };
    }
    setWindowTitle("Sonivel Meter Generator");
    // Set before the controls are made, because labels without a font of their own are measured by
    // FitLabel in this one.
    setFont(UiFont(Face::SansSerif, 11));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(kSkyBlue));
    setPalette(pal);

    view_ = new CanvasView(canvas_, this);
    // Painting runs inside the guard too, as it is called from a Qt event like the other handlers.
    view_->SetPaintHandler([this] { RunGuarded([this] { FormPaint(); }); });
    setCentralWidget(view_);
    BuildMeterPanel();
    BuildGeneratorPanel();
    BuildMenus();
    BindHandlers();
    // The client area keeps its size: the frame is the menu bar plus 381 x 477.
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    // Runs once the controls exist and their handlers are bound, so it may use them.
    FormCreate();
    // Placed at the saved position before the first showing (activation moves it there
    // again); a position whose title bar no screen would show is pulled onto the nearest.
    const QPoint place = ReachablePosition(*this, QPoint(state_.FormLeft, state_.FormTop));
    // The corrected place is written back; otherwise the move on activation would put the window
    // back where no screen shows its title bar.
    state_.FormLeft = place.x();
    state_.FormTop = place.y();
    move(place);
}

// A handle is empty when its stream isn't open.
TForm1::~TForm1() {
    // The capture thread posts its blocks to this window: stop both streams before it goes.
    if (state_.WaveInHandle) {
        state_.WaveInHandle->Reset();
    }
    if (state_.WaveOutHandle) {
        state_.WaveOutHandle->Reset();
    }
    // Reset() above acts on the stream, while reset() here lets the handle go. Both streams are
    // stopped before either is released, and all of it happens while the window's members and
    // child widgets still exist.
    state_.WaveInHandle.reset();
    state_.WaveOutHandle.reset();
}

// Positions are in client pixels. The two readouts, 64 wide at x = 13 and 85, cover 13 to 77 and
// 85 to 149, inside the frame's 6 to 158. A wider readout would close the gap of 8 between them.
void TForm1::BuildMeterPanel() {
    MakePanel(view_, " Meter ", 6, 17, 152, 448, false);
    Edit2 = MakeOverLamp(view_, 42, 36);
    Edit3 = MakeOverLamp(view_, 90, 36);
    StaticTextL = MakeLabel(view_, "L", 66, 370);
    StaticTextL->setFont(UiFont(Face::SansSerif, 13, true));
    // Fitted again because MakeLabel measured the text in the smaller inherited font.
    FitLabel(StaticTextL);
    StaticTextR = MakeLabel(view_, "R", 108, 370);
    StaticTextR->setFont(UiFont(Face::SansSerif, 13, true));
    FitLabel(StaticTextR);
    StaticTextDb = MakeLabel(view_, "dB", 30, 372);
    StaticTextDb->setFont(UiFont(Face::SansSerif, 11));
    FitLabel(StaticTextDb);
    ReadoutL = MakeReadout(view_, 13, 393);
    ReadoutR = MakeReadout(view_, 85, 393);
    PeakHold = MakeSpeedButton(view_, "Peaks", 60, 433, 41, 22);
    PeakHold->SetGroup(10, true);
    PeakHold->SetDown(true);
}

// The frame comes first, then the controls from top to bottom.
void TForm1::BuildGeneratorPanel() {
    MakePanel(view_, " Generator ", 171, 17, 205, 448, true);
    const QFont label13 = UiFont(Face::SansSerif, 13);

    // Settings file name and the save-on-exit switch, in the free space at the panel's top.
    ConfigFileName = MakeLabel(view_, "Default settings", 184, 38, 180, 16);
    ConfigFileName->setFont(UiFont(Face::SansSerif, 11, true));
    FitLabel(ConfigFileName);
    SaveOnExitBox = new QCheckBox("Save as default on Exit", view_);
    SaveOnExitBox->setObjectName("SaveOnExit");
    SaveOnExitBox->setGeometry(184, 60, 180, 20);

    Label15 = MakeLabel(view_, "Sample Rate:", 184, 89, 180, 16);

    // Frequency list and stepping.
    Label17 = MakeLabel(view_, "Freq List", 184, 118, 51, 16);
    AddToList = MakeButton(view_, "add", 255, 117, 34, 21);
    DelFromList = MakeButton(view_, "del", 299, 117, 31, 21);
    FreqList = new QComboBox(view_);
    // Has to come before BindHandlers: a combo box has a line edit only while it is editable, and
    // lineEdit() gives null otherwise.
    FreqList->setEditable(true);
    FreqList->setGeometry(246, 156, 97, 30);
    FreqList->setFont(UiFont(Face::Arial, 19, true));
    // Enter in the box leaves the list as it is. Without this the combo box would append the typed
    // text by itself, beside what the "add" button does.
    FreqList->setInsertPolicy(QComboBox::NoInsert);
    // Without this Qt would complete the text while it is typed: with 1000 in the list, typing
    // "10" could turn into "1000".
    FreqList->setCompleter(nullptr);
    FreqList->view()->setStyleSheet("QAbstractItemView::item { height: 22px; }");
    Label21 = MakeLabel(view_, "Freq Hz", 184, 163, 47, 16);
    Label21->setAlignment(Qt::AlignRight | Qt::AlignTop);
    // The buttons' numbers don't follow their places. From left to right the upper row is 15, 7,
    // 9, 10 and the lower row 14, 11, 12, 13, each "+" above its "-". Check the names here against
    // BindHandlers before moving or rebinding one.
    Button8 = MakeButton(view_, "+", 345, 155, 24, 16);
    Button16 = MakeButton(view_, "-", 345, 172, 24, 16);
    Button15 = MakeButton(view_, "+", 246, 190, 24, 16);
    Button7 = MakeButton(view_, "+", 270, 190, 24, 16);
    Button9 = MakeButton(view_, "+", 295, 190, 24, 16);
    Button10 = MakeButton(view_, "+", 320, 190, 24, 16);
    Button14 = MakeButton(view_, "-", 247, 207, 24, 16);
    Button11 = MakeButton(view_, "-", 271, 207, 24, 16);
    Button12 = MakeButton(view_, "-", 295, 207, 24, 16);
    Button13 = MakeButton(view_, "-", 320, 207, 24, 16);
    Button17 = MakeButton(view_, "1000", 184, 200, 41, 17);

    // Level.
    Label22 = MakeLabel(view_, "Level dB", 184, 247, 53, 16);
    GenLevelDisplay = MakeEdit(view_, "  -10.0", 269, 242, 72, 30);
    GenLevelDisplay->setFont(UiFont(Face::Arial, 19, true));
    // Reached by a click only, so Tab passes over it.
    GenLevelDisplay->setFocusPolicy(Qt::ClickFocus);
    Button1 = MakeButton(view_, "+", 270, 275, 24, 16);
    Button2 = MakeButton(view_, "+", 294, 275, 24, 16);
    Button3 = MakeButton(view_, "+", 318, 275, 24, 16);
    Button4 = MakeButton(view_, "-", 270, 292, 24, 16);
    Button5 = MakeButton(view_, "-", 294, 292, 24, 16);
    Button6 = MakeButton(view_, "-", 318, 292, 24, 16);
    Button18 = MakeButton(view_, "0 dB", 216, 280, 33, 25);
    Button19 = MakeButton(view_, "-10", 184, 280, 33, 25);

    // Frequency run.
    RunButton = MakeButton(view_, "Freq Run", 184, 322, 57, 25);
    Label18 = MakeLabel(view_, "Time mS", 264, 328, 41, 13);
    StepTime = MakeEdit(view_, "1000", 312, 324, 41, 21);
    // Created stopped and owned by the window; its timeout is connected in BindHandlers.
    Timer1 = new QTimer(this);

    // Output switching and muting.
    Label16 = MakeLabel(view_, "Mute", 184, 386, 29, 16);
    Label16->setFont(label13);
    FitLabel(Label16);
    MuteL = MakeSpeedButton(view_, "Left", 240, 385, 43, 22);
    // The mute buttons have group numbers of their own, 1 and 2, whereas the off and on buttons
    // below share group 5.
    MuteL->SetGroup(1, true);
    ToggleLR = MakeButton(view_, "<>", 288, 388, 25, 17);
    ToggleLR->setFont(UiFont(Face::SansSerif, 11, true));
    ToggleLR->setToolTip("Toggle Left / Right");
    MuteR = MakeSpeedButton(view_, "Right", 320, 385, 43, 22);
    MuteR->SetGroup(2, true);
    Label14 = MakeLabel(view_, "Output", 184, 419, 38, 16);
    Label14->setFont(label13);
    FitLabel(Label14);
    GenOff = MakeSpeedButton(view_, "off", 240, 416, 43, 22);
    GenOn = MakeSpeedButton(view_, "on", 320, 416, 43, 22);
    GenOff->SetGroup(5, false);
    // GenOn is also handed GenOff, so GenOff must be made first.
    GenOn->SetGroup(5, false, GenOff);
    GenOff->SetDown(true);

    // Finds only the push buttons that exist by now, so one made after this loop would keep the
    // style's own padding, which can cut off a caption on a button as small as 24 x 16.
    for (QPushButton* button : view_->findChildren<QPushButton*>()) {
        button->setStyleSheet("QPushButton { padding: 0px; }");
    }
}

// The actions do nothing until BindHandlers connects them.
void TForm1::BuildMenus() {
    QMenu* options = menuBar()->addMenu(" Options ");
    Setup1 = options->addAction("Set-up");
    options->addSeparator();
    ClearFreqList1 = options->addAction("Clear Freq List");
    StandardFreqList1 = options->addAction("Standard Freq List");
    options->addSeparator();
    LoadSettings1 = options->addAction("Load Settings");
    SaveSettings1 = options->addAction("Save Settings");
    options->addSeparator();
    ExitProgram1 = options->addAction("Exit");
    QMenu* help = menuBar()->addMenu("  Help  ");
    About1 = help->addAction("About");
    Help2 = help->addAction("Help");
}

// Call it once: these connections aren't checked for duplicates, and a second call would run every
// handler twice for one click.
void TForm1::BindHandlers() {
    Bind(GenOff, this, &TForm1::GenOffClick);
    Bind(GenOn, this, &TForm1::GenOnClick);
    Bind(MuteL, this, &TForm1::MuteLClick);
    // Both mute buttons share one handler.
    Bind(MuteR, this, &TForm1::MuteLClick);
    Bind(ToggleLR, this, &TForm1::ToggleLRClick);
    Bind(Button1, this, &TForm1::Button1Click);
    Bind(Button2, this, &TForm1::Button2Click);
    Bind(Button3, this, &TForm1::Button3Click);
    Bind(Button4, this, &TForm1::Button4Click);
    Bind(Button5, this, &TForm1::Button5Click);
    Bind(Button6, this, &TForm1::Button6Click);
    Bind(Button18, this, &TForm1::Button18Click);
    Bind(Button19, this, &TForm1::Button19Click);
    Bind(AddToList, this, &TForm1::AddToListClick);
    Bind(DelFromList, this, &TForm1::DelFromListClick);
    Bind(Button15, this, &TForm1::Button15Click);
    Bind(Button7, this, &TForm1::Button7Click);
    Bind(Button9, this, &TForm1::Button9Click);
    Bind(Button10, this, &TForm1::Button10Click);
    Bind(Button14, this, &TForm1::Button14Click);
    Bind(Button11, this, &TForm1::Button11Click);
    Bind(Button12, this, &TForm1::Button12Click);
    Bind(Button13, this, &TForm1::Button13Click);
    Bind(Button17, this, &TForm1::Button17Click);
    Bind(Button8, this, &TForm1::Button8Click);
    Bind(Button16, this, &TForm1::Button16Click);
    Bind(RunButton, this, &TForm1::RunButtonClick);
    Bind(Setup1, this, &TForm1::Setup1Click);
    Bind(ClearFreqList1, this, &TForm1::ClearFreqList1Click);
    Bind(StandardFreqList1, this, &TForm1::StandardFreqList1Click);
    Bind(LoadSettings1, this, &TForm1::LoadSettings1Click);
    Bind(SaveSettings1, this, &TForm1::SaveSettings1Click);
    Bind(ExitProgram1, this, &TForm1::ExitProgram1Click);
    Bind(About1, this, &TForm1::About1Click);
    Bind(Help2, this, &TForm1::Help2Click);

    // The level box acts on Enter; the frequency box on typing and on picking an entry
    // (never when code selects an entry or sets its text).
    connect(GenLevelDisplay, &QLineEdit::returnPressed, this,
            [this] { RunGuarded([this] { GenLevelDisplayKeyDown(); }); });
    // Runs on every keystroke: typing "440" calls the handler with "4", "44" and "440" in the box,
    // so it has to cope with unfinished numbers.
    connect(FreqList->lineEdit(), &QLineEdit::textEdited, this,
            [this] { RunGuarded([this] { FreqListChange(); }); });
    connect(FreqList, &QComboBox::activated, this,
            [this] { RunGuarded([this] { FreqListChange(); }); });
    // On Enter or when the box loses focus, the combo box would select an entry whose text
    // matches the typed one and report it as picked: a second change for text already
    // taken up while it was typed. Typed text reaches the handler through typing alone.
    disconnect(FreqList->lineEdit(), &QLineEdit::editingFinished, FreqList, nullptr);
    // An error ends that one tick only; the guard doesn't stop the timer.
    connect(Timer1, &QTimer::timeout, this, [this] { RunGuarded([this] { Timer1Timer(); }); });
}

// Worked out anew on each call from the folder in the services; no copy is kept.
std::string TForm1::SettingsPath() const {
    return DefaultSettingsPath(services_.settingsFolder);
}

} // namespace sonivel
