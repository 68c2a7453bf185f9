// GeneratorPanel: its controls, their bindings and their handlers. Every change that affects
// a sounding tone ends in a rebuild (GenerateWave), which restarts the tone from phase zero.
//
// The frequency list's entries are the frequency box's items, kept in descending numeric
// order; AppState::FreqCount is the bound every operation uses. A change of the shown
// frequency sets AppState::Frequency and rebuilds the tone, with a warning when the frequency
// lies above half the sample rate.

#include "ui/generator_panel.hpp"

#include "core/box_texts.hpp"
#include "ui/canvas_view.hpp"
#include "ui/error_guard.hpp"
#include "ui/fonts.hpp"
#include "ui/speed_button.hpp"
#include "ui/widget_makers.hpp"

#include "platform/conversions.hpp"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <utility>

namespace sonivel {

namespace {

constexpr std::int32_t kLampLeftX = 254;
constexpr std::int32_t kLampRightX = 334;
constexpr std::int32_t kLampY = 360;

template <class Widget>
Widget* Named(Widget* widget, const char* name) {
    widget->setObjectName(name);
    return widget;
}

} // namespace

GeneratorPanel::GeneratorPanel(AppState& state, CanvasView& view, Canvas& canvas,
                               GeneratorPanelLinks links, QObject* window)
    : QObject(window)
    , state_(state)
    , view_(view)
    , canvas_(canvas)
    , links_(std::move(links)) {
    if (links_.prompts == nullptr || !links_.toneWriteFailed) {
        throw std::invalid_argument("GeneratorPanel needs its prompts and a tone-write handler");
    }
    Build(view);
    SetToolTips();
    Bind();
}

GeneratorPanel::~GeneratorPanel() = default;

void GeneratorPanel::Build(CanvasView& view) {
    QWidget* parent = &view;
    MakePanel(&view, " Generator ", 171, 17, 205, 448, true);
    const QFont label13 = UiFont(Face::SansSerif, 13);

    // Settings file name and the save-on-exit switch, in the free space at the panel's top.
    settingsFileLabel_ =
        Named(MakeLabel(parent, "Default settings", 184, 38, 180, 16), "settingsFileLabel");
    settingsFileLabel_->setFont(UiFont(Face::SansSerif, 11, true));
    FitLabel(settingsFileLabel_);
    saveOnExitBox_ = Named(new QCheckBox("Save as default on Exit", parent), "SaveOnExit");
    saveOnExitBox_->setGeometry(184, 60, 180, 20);

    sampleRateLabel_ =
        Named(MakeLabel(parent, "Sample Rate:", 184, 89, 180, 16), "sampleRateLabel");

    // Frequency list and stepping.
    freqListLabel_ = Named(MakeLabel(parent, "Freq List", 184, 118, 51, 16), "freqListLabel");
    freqListAdd_ = Named(MakeButton(parent, "add", 255, 117, 34, 21), "freqListAdd");
    freqListDelete_ = Named(MakeButton(parent, "del", 299, 117, 31, 21), "freqListDelete");
    freqBox_ = Named(new QComboBox(parent), "freqBox");
    freqBox_->setEditable(true);
    freqBox_->setGeometry(246, 156, 97, 30);
    freqBox_->setFont(UiFont(Face::Arial, 19, true));
    freqBox_->setInsertPolicy(QComboBox::NoInsert);
    freqBox_->setCompleter(nullptr);
    freqBox_->view()->setStyleSheet("QAbstractItemView::item { height: 22px; }");
    freqLabel_ = Named(MakeLabel(parent, "Freq Hz", 184, 163, 47, 16), "freqLabel");
    freqLabel_->setAlignment(Qt::AlignRight | Qt::AlignTop);
    freqStepUp_ = Named(MakeButton(parent, "+", 345, 155, 24, 16), "freqStepUp");
    freqStepDown_ = Named(MakeButton(parent, "-", 345, 172, 24, 16), "freqStepDown");
    freqUp1000_ = Named(MakeButton(parent, "+", 246, 190, 24, 16), "freqUp1000");
    freqUp100_ = Named(MakeButton(parent, "+", 270, 190, 24, 16), "freqUp100");
    freqUp10_ = Named(MakeButton(parent, "+", 295, 190, 24, 16), "freqUp10");
    freqUp1_ = Named(MakeButton(parent, "+", 320, 190, 24, 16), "freqUp1");
    freqDown1000_ = Named(MakeButton(parent, "-", 247, 207, 24, 16), "freqDown1000");
    freqDown100_ = Named(MakeButton(parent, "-", 271, 207, 24, 16), "freqDown100");
    freqDown10_ = Named(MakeButton(parent, "-", 295, 207, 24, 16), "freqDown10");
    freqDown1_ = Named(MakeButton(parent, "-", 320, 207, 24, 16), "freqDown1");
    freqPreset1000_ = Named(MakeButton(parent, "1000", 184, 200, 41, 17), "freqPreset1000");

    // Level.
    levelLabel_ = Named(MakeLabel(parent, "Level dB", 184, 247, 53, 16), "levelLabel");
    levelBox_ = Named(MakeEdit(parent, "  -10.0", 269, 242, 72, 30), "levelBox");
    levelBox_->setFont(UiFont(Face::Arial, 19, true));
    levelBox_->setFocusPolicy(Qt::ClickFocus);
    levelUp10_ = Named(MakeButton(parent, "+", 270, 275, 24, 16), "levelUp10");
    levelUp1_ = Named(MakeButton(parent, "+", 294, 275, 24, 16), "levelUp1");
    levelUpTenth_ = Named(MakeButton(parent, "+", 318, 275, 24, 16), "levelUpTenth");
    levelDown10_ = Named(MakeButton(parent, "-", 270, 292, 24, 16), "levelDown10");
    levelDown1_ = Named(MakeButton(parent, "-", 294, 292, 24, 16), "levelDown1");
    levelDownTenth_ = Named(MakeButton(parent, "-", 318, 292, 24, 16), "levelDownTenth");
    levelPresetZero_ = Named(MakeButton(parent, "0 dB", 216, 280, 33, 25), "levelPresetZero");
    levelPresetMinus10_ = Named(MakeButton(parent, "-10", 184, 280, 33, 25), "levelPresetMinus10");

    // Frequency run.
    freqRun_ = Named(MakeButton(parent, "Freq Run", 184, 322, 57, 25), "freqRun");
    stepTimeLabel_ = Named(MakeLabel(parent, "Time mS", 264, 328, 41, 13), "stepTimeLabel");
    stepTimeBox_ = Named(MakeEdit(parent, "1000", 312, 324, 41, 21), "stepTimeBox");
    freqRunTimer_ = Named(new QTimer(this), "freqRunTimer");

    // Output switching and muting.
    muteLabel_ = Named(MakeLabel(parent, "Mute", 184, 386, 29, 16), "muteLabel");
    muteLabel_->setFont(label13);
    FitLabel(muteLabel_);
    muteLeft_ = Named(MakeSpeedButton(parent, "Left", 240, 385, 43, 22), "muteLeft");
    muteLeft_->SetGroup(1, true);
    swapChannels_ = Named(MakeButton(parent, "<>", 288, 388, 25, 17), "swapChannels");
    swapChannels_->setFont(UiFont(Face::SansSerif, 11, true));
    swapChannels_->setToolTip("Toggle Left / Right");
    muteRight_ = Named(MakeSpeedButton(parent, "Right", 320, 385, 43, 22), "muteRight");
    muteRight_->SetGroup(2, true);
    outputLabel_ = Named(MakeLabel(parent, "Output", 184, 419, 38, 16), "outputLabel");
    outputLabel_->setFont(label13);
    FitLabel(outputLabel_);
    outputOff_ = Named(MakeSpeedButton(parent, "off", 240, 416, 43, 22), "outputOff");
    outputOn_ = Named(MakeSpeedButton(parent, "on", 320, 416, 43, 22), "outputOn");
    outputOff_->SetGroup(5, false);
    outputOn_->SetGroup(5, false, outputOff_);
    outputOff_->SetDown(true);
}

void GeneratorPanel::SetToolTips() {
    // The buttons labelled only "+", "-" or a value say what a click does.
    const QString minus = QString::fromUtf8("\u2212");
    const std::pair<QAbstractButton*, QString> tips[] = {
        {freqStepUp_, "Next higher frequency in the list"},
        {freqStepDown_, "Next lower frequency in the list"},
        {freqUp1000_, "+1000 Hz"},
        {freqUp100_, "+100 Hz"},
        {freqUp10_, "+10 Hz"},
        {freqUp1_, "+1 Hz"},
        {freqDown1000_, minus + "1000 Hz"},
        {freqDown100_, minus + "100 Hz"},
        {freqDown10_, minus + "10 Hz"},
        {freqDown1_, minus + "1 Hz"},
        {freqPreset1000_, "Frequency 1000 Hz"},
        {levelUp10_, "+10 dB"},
        {levelUp1_, "+1 dB"},
        {levelUpTenth_, "+0.1 dB"},
        {levelDown10_, minus + "10 dB"},
        {levelDown1_, minus + "1 dB"},
        {levelDownTenth_, minus + "0.1 dB"},
        {levelPresetZero_, "Level 0 dB"},
        {levelPresetMinus10_, "Level " + minus + "10 dB"},
    };
    for (const auto& [button, tip] : tips) {
        button->setToolTip(tip);
    }
}

void GeneratorPanel::Bind() {
    const auto bind = [this](QAbstractButton* button, auto handler) {
        connect(button, &QAbstractButton::clicked, this,
                [handler] { RunGuarded([&] { handler(); }); });
    };
    bind(outputOff_, [this] { OnOutputOff(); });
    bind(outputOn_, [this] { OnOutputOn(); });
    bind(muteLeft_, [this] { OnMute(); });
    bind(muteRight_, [this] { OnMute(); });
    bind(swapChannels_, [this] { OnSwapChannels(); });
    bind(levelUp10_, [this] { OnLevelStep(kLevelStep10); });
    bind(levelUp1_, [this] { OnLevelStep(kLevelStep1); });
    bind(levelUpTenth_, [this] { OnLevelStep(kLevelStepTenth); });
    bind(levelDown10_, [this] { OnLevelStep(-kLevelStep10); });
    bind(levelDown1_, [this] { OnLevelStep(-kLevelStep1); });
    bind(levelDownTenth_, [this] { OnLevelStep(-kLevelStepTenth); });
    bind(levelPresetZero_, [this] { OnLevelPresetZero(); });
    bind(levelPresetMinus10_, [this] { OnLevelPresetMinus10(); });
    bind(freqListAdd_, [this] { OnFreqListAdd(); });
    bind(freqListDelete_, [this] { OnFreqListDelete(); });
    bind(freqUp1000_, [this] { OnFreqAdjust(1000); });
    bind(freqUp100_, [this] { OnFreqAdjust(100); });
    bind(freqUp10_, [this] { OnFreqAdjust(10); });
    bind(freqUp1_, [this] { OnFreqAdjust(1); });
    bind(freqDown1000_, [this] { OnFreqAdjust(-1000); });
    bind(freqDown100_, [this] { OnFreqAdjust(-100); });
    bind(freqDown10_, [this] { OnFreqAdjust(-10); });
    bind(freqDown1_, [this] { OnFreqAdjust(-1); });
    bind(freqPreset1000_, [this] { OnFreqPreset1000(); });
    bind(freqStepUp_, [this] { OnFreqStepUp(); });
    bind(freqStepDown_, [this] { OnFreqStepDown(); });
    bind(freqRun_, [this] { OnFreqRun(); });

    // The level box acts on Enter; the frequency box on typing and on picking an entry
    // (never when code selects an entry or sets its text).
    connect(levelBox_, &QLineEdit::returnPressed, this,
            [this] { RunGuarded([this] { OnLevelEntered(); }); });
    connect(freqBox_->lineEdit(), &QLineEdit::textEdited, this,
            [this] { RunGuarded([this] { OnFreqChanged(); }); });
    connect(freqBox_, &QComboBox::activated, this,
            [this] { RunGuarded([this] { OnFreqChanged(); }); });
    // On Enter or when the box loses focus, the combo box would select an entry whose text
    // matches the typed one and report it as picked: a second change for text already
    // taken up while it was typed. Typed text reaches the handler through typing alone.
    disconnect(freqBox_->lineEdit(), &QLineEdit::editingFinished, freqBox_, nullptr);
    connect(freqRunTimer_, &QTimer::timeout, this,
            [this] { RunGuarded([this] { OnFreqRunStep(); }); });
}

// ---------------------------------------------------------------- the tone

OutputState GeneratorPanel::Output() const {
    return OutputState(state_.GeneratorOn, muteLeft_->Down(), muteRight_->Down());
}

void GeneratorPanel::RedrawLamps() {
    DrawLamp(canvas_, false, kLampLeftX, kLampY);
    DrawLamp(canvas_, false, kLampRightX, kLampY);
    const OutputLamps lamps = Output().Lamps(links_.streamsLost());
    if (lamps.left) {
        DrawLamp(canvas_, true, kLampLeftX, kLampY);
    }
    if (lamps.right) {
        DrawLamp(canvas_, true, kLampRightX, kLampY);
    }
    view_.Refresh();
}

ToneInputs GeneratorPanel::CurrentTone() const {
    ToneInputs tone;
    tone.frequency = state_.Frequency;
    tone.level = state_.GenLevel;
    tone.calibrationText = links_.calibrationText();
    tone.muteLeft = muteLeft_->Down();
    tone.muteRight = muteRight_->Down();
    tone.signal = signal_;
    return tone;
}

void GeneratorPanel::SetSignal(Signal signal) {
    ChooseSignal(signal);
    if (state_.GeneratorOn) {
        RebuildTone();
    }
}

void GeneratorPanel::ChooseSignal(Signal signal) {
    signal_ = signal;
    levelBox_->setToolTip(signal == Signal::Sine
                              ? QString()
                              : QString("Level: the signal's RMS relative to a full-scale sine"));
}

void GeneratorPanel::RebuildTone() {
    RedrawLamps();
    if (GenerateWave(state_, CurrentTone()) != AudioResult::Ok) {
        links_.toneWriteFailed(box_texts::kToneWriteFailed, box_texts::kLowerError);
    }
}

void GeneratorPanel::ResetPlayback() {
    // Before the first OpenStreams there is no stream to stop.
    if (state_.OpenOutput) {
        state_.OpenOutput->Reset();
    }
}

// ---------------------------------------------------------------- output and muting

void GeneratorPanel::OnOutputOff() {
    state_.GeneratorOn = false;
    RedrawLamps();
    state_.FreqRunActive = false;
    ResetPlayback();
    freqRunTimer_->stop();
}

void GeneratorPanel::OnOutputOn() {
    if (state_.GeneratorOn) {
        return;
    }
    state_.GeneratorOn = true;
    ResetPlayback();
    RebuildTone();
}

void GeneratorPanel::OnMute() {
    if (state_.GeneratorOn) {
        ResetPlayback();
        RebuildTone();
    }
}

void GeneratorPanel::OnSwapChannels() {
    OutputState output = Output();
    output.Swap();
    muteLeft_->SetDown(output.MuteLeft());
    muteRight_->SetDown(output.MuteRight());
    if (state_.GeneratorOn) {
        ResetPlayback();
        RebuildTone();
    }
}

// ---------------------------------------------------------------- level

template <class Change>
void GeneratorPanel::ChangeLevel(Change change) {
    const std::string shown = levelBox_->text().toStdString();
    Level level(state_.GenLevel, shown);
    change(level);
    state_.GenLevel = level.Value();
    // The box is rewritten whenever the level has a text, as typing Enter shows.
    if (LevelDisplayText(level.Value()) || level.Text() != shown) {
        levelBox_->setText(QString::fromStdString(level.Text()));
    }
}

void GeneratorPanel::StepLevel(double step) {
    ChangeLevel([step](Level& level) { level.Step(step); });
    RebuildTone();
}

void GeneratorPanel::OnLevelStep(double step) {
    StepLevel(step);
}

// "0 dB".
void GeneratorPanel::OnLevelPresetZero() {
    ChangeLevel([](Level& level) { level.PresetZero(); });
    RebuildTone();
}

// "-10": the preset's text has one leading blank where a step writes two.
void GeneratorPanel::OnLevelPresetMinus10() {
    ChangeLevel([](Level& level) { level.PresetMinus10(); });
    RebuildTone();
}

// Enter in the level box (bound to the box's returnPressed, whatever the shift state). A
// text that does not convert keeps the level; either way the box is rewritten from the
// level and the tone rebuilt.
void GeneratorPanel::OnLevelEntered() {
    ChangeLevel([](Level& level) { level.Enter(); });
    RebuildTone();
}

// ---------------------------------------------------------------- frequency box and list

FreqList GeneratorPanel::ShownList() const {
    return FreqList(FreqEntries(), state_.FreqCount, freqBox_->currentIndex(), FreqText());
}

void GeneratorPanel::ShowList(const FreqList& list) {
    // Setting items, the selection and the text from code runs no handler (the handlers are
    // bound to typing and picking).
    const std::vector<std::string>& entries = list.Entries();
    const int wanted = static_cast<int>(entries.size());
    if (wanted == 0) {
        freqBox_->clear();
    } else {
        const int common = std::min(freqBox_->count(), wanted);
        for (int i = 0; i < common; ++i) {
            const QString text = QString::fromStdString(entries[static_cast<std::size_t>(i)]);
            if (freqBox_->itemText(i) != text) {
                freqBox_->setItemText(i, text);
            }
        }
        while (freqBox_->count() > wanted) {
            freqBox_->removeItem(freqBox_->count() - 1);
        }
        for (int i = freqBox_->count(); i < wanted; ++i) {
            freqBox_->addItem(QString::fromStdString(entries[static_cast<std::size_t>(i)]));
        }
    }
    if (freqBox_->currentIndex() != list.Selected()) {
        freqBox_->setCurrentIndex(list.Selected());
    }
    const QString text = QString::fromStdString(list.Text());
    if (freqBox_->currentText() != text) {
        freqBox_->setEditText(text);
    }
    state_.FreqCount = list.Count();
}

template <class Change>
auto GeneratorPanel::ChangeList(Change change) {
    FreqList list = ShownList();
    // Shown however the change ends: a sort stopped by an entry that is not a number leaves
    // the list as far as it got.
    struct ShowAtEnd {
        GeneratorPanel& panel;
        const FreqList& list;
        ~ShowAtEnd() { panel.ShowList(list); }
    } show{*this, list};
    return change(list);
}

void GeneratorPanel::OnFreqChanged() {
    const std::optional<std::int32_t> typed = FreqList({}, 0, -1, FreqText()).Frequency();
    if (typed) {
        state_.Frequency = *typed;
    }
    if (FreqTooHigh(state_.Frequency, state_.SampleRate)) {
        links_.prompts->ShowMessage(kFreqTooHighText, kWarningCaption);
    }
    if (typed) {
        RebuildTone();
    }
}

// "add": the shown text joins the list as it stands (not aligned, not checked), then the
// list is sorted and the remembered position selected again.
void GeneratorPanel::OnFreqListAdd() {
    ChangeList([](FreqList& list) { list.Add(); });
}

// "del": the last entry (and so a list's only entry) cannot be deleted.
void GeneratorPanel::OnFreqListDelete() {
    if (ChangeList([](FreqList& list) { return list.Delete(); })) {
        OnFreqChanged();
    }
}

// Changes the shown frequency (not the entries) by `amount`. A shown text that is not an
// integer raises ConvertError.
void GeneratorPanel::OnFreqAdjust(std::int32_t amount) {
    if (ChangeList([amount](FreqList& list) { return list.Adjust(amount); })) {
        OnFreqChanged();
    }
}

// "1000": the box shows "1000" (not aligned) and the tone moves to 1000 Hz; nothing at
// all when the frequency is 1000 already.
void GeneratorPanel::OnFreqPreset1000() {
    if (state_.Frequency == kPresetFrequency) {
        return;
    }
    SetFreqText("1000");
    state_.Frequency = kPresetFrequency;
    RebuildTone();
}

// "+": one entry up the list (the next higher frequency); the top entry is an end stop.
void GeneratorPanel::OnFreqStepUp() {
    StepThroughList(&FreqList::StepUp);
}

// "-": one entry down the list (the next lower frequency); the last entry is an end stop.
void GeneratorPanel::OnFreqStepDown() {
    StepThroughList(&FreqList::StepDown);
}

void GeneratorPanel::ChangeListAndFollow(void (FreqList::*change)()) {
    std::optional<std::int32_t> frequency;
    ChangeList([&frequency, change](FreqList& list) {
        (list.*change)();
        frequency = list.Frequency();
    });
    if (frequency) {
        state_.Frequency = *frequency;
    }
}

void GeneratorPanel::StepThroughList(bool (FreqList::*step)()) {
    std::optional<std::int32_t> frequency;
    const bool moved = ChangeList([&frequency, step](FreqList& list) {
        if (!(list.*step)()) {
            return false;
        }
        frequency = list.AlignedFrequency();
        return true;
    });
    if (!moved) {
        return;
    }
    if (frequency) {
        state_.Frequency = *frequency;
    }
    RebuildTone();
}

// "Freq Run": starts a run (output on, tone at the shown frequency, the run timer stepping
// every step time) or stops it (output off). A step time that is not an integer raises
// ConvertError once the tone plays; the timer then stays off until the run is stopped.
void GeneratorPanel::OnFreqRun() {
    if (!state_.FreqRunActive) {
        if (const std::optional<std::int32_t> shown = ShownList().Frequency()) {
            state_.Frequency = *shown;
        }
        state_.FreqRunActive = true;
        state_.GeneratorOn = true;
        outputOn_->SetDown(true);
        outputOff_->SetDown(false);
        RebuildTone();
        const std::int32_t interval = StrToInt(stepTimeBox_->text().toStdString());
        // A step time of 0 gives no steps, and so does a negative one (a timer cannot run
        // backwards); QTimer would fire continuously at 0.
        if (interval > 0) {
            freqRunTimer_->start(interval);
        } else {
            freqRunTimer_->stop();
        }
        return;
    }
    state_.FreqRunActive = false;
    state_.GeneratorOn = false;
    RedrawLamps();
    outputOff_->SetDown(true);
    outputOn_->SetDown(false);
    ResetPlayback();
    freqRunTimer_->stop();
}

// One step of a run: one entry up, from the top entry (or from no selection) to the last.
// It runs whenever the run timer does, whatever FreqRunActive says.
void GeneratorPanel::OnFreqRunStep() {
    ChangeListAndFollow(&FreqList::RunStep);
    RebuildTone();
}

// "Clear Freq List": no entries and an empty box; the frequency and the tone stay.
void GeneratorPanel::ClearFreqList() {
    ChangeList([](FreqList& list) { list.Clear(); });
}

// "Standard Freq List": the 18 standard frequencies, aligned, with 1000 selected. The tone
// is not rebuilt: it takes up 1000 Hz at its next rebuild.
void GeneratorPanel::LoadStandardFreqList() {
    ChangeListAndFollow(&FreqList::LoadStandard);
}

void GeneratorPanel::AlignFreqList() {
    ChangeList([](FreqList& list) { list.Align(); });
}

// ---------------------------------------------------------------- the settings' controls

bool GeneratorPanel::SaveOnExit() const {
    return saveOnExitBox_->isChecked();
}

void GeneratorPanel::SetSaveOnExit(bool checked) {
    saveOnExitBox_->setChecked(checked);
}

std::string GeneratorPanel::StepTimeText() const {
    return stepTimeBox_->text().toStdString();
}

void GeneratorPanel::SetStepTimeText(const std::string& text) {
    stepTimeBox_->setText(QString::fromStdString(text));
}

std::string GeneratorPanel::LevelText() const {
    return levelBox_->text().toStdString();
}

void GeneratorPanel::SetLevelText(const std::string& text) {
    levelBox_->setText(QString::fromStdString(text));
}

std::vector<std::string> GeneratorPanel::FreqEntries() const {
    std::vector<std::string> entries;
    entries.reserve(static_cast<std::size_t>(freqBox_->count()));
    for (int i = 0; i < freqBox_->count(); ++i) {
        entries.push_back(freqBox_->itemText(i).toStdString());
    }
    return entries;
}

void GeneratorPanel::SetFreqEntries(const std::vector<std::string>& entries) {
    freqBox_->clear();
    for (const std::string& entry : entries) {
        freqBox_->addItem(QString::fromStdString(entry));
    }
}

int GeneratorPanel::FreqIndex() const {
    return freqBox_->currentIndex();
}

void GeneratorPanel::SetFreqIndex(int index) {
    // Selecting from code runs no handler (the handler is bound to typing and picking).
    if (index >= 0 && index < freqBox_->count()) {
        freqBox_->setCurrentIndex(index);
        freqBox_->setEditText(freqBox_->itemText(index));
    } else {
        freqBox_->setCurrentIndex(-1);
        freqBox_->setEditText(QString());
    }
}

std::string GeneratorPanel::FreqText() const {
    return freqBox_->currentText().toStdString();
}

void GeneratorPanel::SetFreqText(const std::string& text) {
    // Setting the text from code runs no handler (the handler is bound to typing).
    freqBox_->setEditText(QString::fromStdString(text));
}

// ---------------------------------------------------------------- for the window

std::vector<double> GeneratorPanel::ListFrequencies() const {
    std::vector<double> frequencies;
    const int count = ShownList().UsedCount();
    for (int i = 0; i < count; ++i) {
        std::int32_t value = 0;
        if (TryStrToInt(freqBox_->itemText(i).trimmed().toStdString(), value)) {
            frequencies.push_back(value);
        }
    }
    return frequencies;
}

bool GeneratorPanel::RunStepping() const {
    return freqRunTimer_->isActive();
}

int GeneratorPanel::RunInterval() const {
    return freqRunTimer_->interval();
}

void GeneratorPanel::StopRunStepping() {
    freqRunTimer_->stop();
}

void GeneratorPanel::StartRunStepping(int interval) {
    freqRunTimer_->start(interval);
}

void GeneratorPanel::ShowSampleRate(std::int32_t rate) {
    const QString rateText = QString::fromStdString("Sample Rate:  " + IntToStr(rate));
    if (sampleRateLabel_->text() != rateText) {
        sampleRateLabel_->setText(rateText);
    }
}

} // namespace sonivel
