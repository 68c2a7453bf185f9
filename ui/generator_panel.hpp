#pragma once
// GeneratorPanel: the main window's " Generator " panel. Its controls sit on the window's
// client canvas (the panel's frame and the output lamps are drawn on it); its handlers ask the
// generator's models (FreqList, Level, OutputState) and show their answers, then rebuild the
// tone. Also the settings file's name and the "Save as default on Exit" switch, which share
// the panel's top.
//
// GUI thread only.

#include "core/app_state.hpp"
#include "core/streams.hpp"
#include "generator/freq_list.hpp"
#include "generator/generate_wave.hpp"
#include "generator/level.hpp"
#include "generator/output_state.hpp"
#include "ui/meter_drawing.hpp"
#include "ui/prompts.hpp"

#include <QObject>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace sonivel {

class CanvasView;
class SpeedButton;

// What the panel needs from the window around it.
struct GeneratorPanelLinks {
    // The set-up dialog's generator calibration box, as it reads now.
    std::function<std::string()> calibrationText;
    // True while the streams are lost: the lamps stay dark.
    std::function<bool()> streamsLost;
    // Shows the too-high warning. Required.
    Prompts* prompts = nullptr;
    // A tone the playback stream would not take: tells the user and ends the handler or the
    // program (it does not return). Required.
    std::function<void(const std::string& text, const std::string& caption)> toneWriteFailed;
};

class GeneratorPanel final : public QObject {
    Q_OBJECT
public:
    // Builds the panel's frame and controls on `view`, in the order they are stacked.
    // `window` is the panel's QObject parent (its run timer is found among the window's
    // objects); the window's owner of the panel deletes it before the window goes.
    GeneratorPanel(AppState& state, CanvasView& view, Canvas& canvas, GeneratorPanelLinks links,
                   QObject* window);
    ~GeneratorPanel() override;

    // ---- the tone
    // Redraws the two output lamps from the output state.
    void RedrawLamps();
    // The tone as the controls and the calibration box make it.
    ToneInputs CurrentTone() const;
    // Redraws the lamps and rebuilds the tone (GenerateWave).
    void RebuildTone();
    // Stops playback when a stream is open.
    void ResetPlayback();

    // ---- output switching and muting
    void OnOutputOff();
    void OnOutputOn();
    // Shared by both mute buttons; the clicked button has already taken its new state.
    void OnMute();
    void OnSwapChannels();

    // ---- level
    // A level button: `step` dB (the six buttons, and 0 to rewrite the box).
    void OnLevelStep(double step);
    void OnLevelPresetZero();
    void OnLevelPresetMinus10();
    // Enter in the level box.
    void OnLevelEntered();

    // ---- frequency box and list
    // The box's text typed or an entry picked: the frequency taken up, with the too-high
    // warning, and the tone rebuilt.
    void OnFreqChanged();
    void OnFreqListAdd();
    void OnFreqListDelete();
    // The adjust buttons: the shown frequency changed by `amount`.
    void OnFreqAdjust(std::int32_t amount);
    void OnFreqPreset1000();
    void OnFreqStepUp();
    void OnFreqStepDown();
    // "Freq Run": starts or stops a run.
    void OnFreqRun();
    // One step of a run (the run timer's tick).
    void OnFreqRunStep();
    // The Options menu's list commands.
    void ClearFreqList();
    void LoadStandardFreqList();

    // ---- the controls the settings file carries (see ControlSettings)
    bool SaveOnExit() const;
    void SetSaveOnExit(bool checked);
    std::string StepTimeText() const;
    void SetStepTimeText(const std::string& text);
    std::string LevelText() const;
    void SetLevelText(const std::string& text);
    std::vector<std::string> FreqEntries() const;
    void SetFreqEntries(const std::vector<std::string>& entries);
    int FreqIndex() const;
    void SetFreqIndex(int index);
    std::string FreqText() const;
    // Sets the box's text from code (no handler runs).
    void SetFreqText(const std::string& text);
    // The level step the settings reader asks for: the level clamped, the box rewritten, the
    // tone rebuilt.
    void StepLevel(double step);
    void AlignFreqList();

    // ---- the signal: the sine unless a noise or the sweep is chosen
    Signal CurrentSignal() const { return signal_; }
    // Takes the signal; a sounding generator plays it from its start. The level box's tip
    // says what the level means for it.
    void SetSignal(Signal signal);
    // The same, leaving the output as it is (the next rebuild plays it).
    void ChooseSignal(Signal signal);

    // ---- for the window
    // The counted entries that are integers (for a response run over the list).
    std::vector<double> ListFrequencies() const;
    // The run timer: stepping now, its interval, stopped, started again.
    bool RunStepping() const;
    int RunInterval() const;
    void StopRunStepping();
    void StartRunStepping(int interval);
    // "Sample Rate:  " and the rate.
    void ShowSampleRate(std::int32_t rate);
    // The label that names the settings file.
    QLabel& SettingsFileLabel() { return *settingsFileLabel_; }

private:
    void Build(CanvasView& view);
    void Bind();
    void SetToolTips();
    // The list as the box shows it, and the box made to show a list (entries, selection and
    // text; no handler runs). The count lives in AppState::FreqCount.
    FreqList ShownList() const;
    void ShowList(const FreqList& list);
    // Runs `change` on the shown list and shows the result, also when it throws.
    template <class Change>
    auto ChangeList(Change change);
    // Runs `change` on the shown list; the frequency follows the selected entry when its
    // text is a number (the tone is not rebuilt here).
    void ChangeListAndFollow(void (FreqList::*change)());
    // "+" and "-": one entry along the list with `step`; the tone follows the new entry.
    void StepThroughList(bool (FreqList::*step)());
    // Runs `change` on the level and shows the result.
    template <class Change>
    void ChangeLevel(Change change);
    OutputState Output() const;

    AppState& state_;
    CanvasView& view_;
    Canvas& canvas_;
    GeneratorPanelLinks links_;

    QLabel* settingsFileLabel_ = nullptr;
    QCheckBox* saveOnExitBox_ = nullptr;
    QLabel* sampleRateLabel_ = nullptr;
    QLabel* freqListLabel_ = nullptr;
    QPushButton* freqListAdd_ = nullptr;
    QPushButton* freqListDelete_ = nullptr;
    QComboBox* freqBox_ = nullptr;
    QLabel* freqLabel_ = nullptr;
    QPushButton* freqStepUp_ = nullptr;
    QPushButton* freqStepDown_ = nullptr;
    QPushButton* freqUp1000_ = nullptr;
    QPushButton* freqUp100_ = nullptr;
    QPushButton* freqUp10_ = nullptr;
    QPushButton* freqUp1_ = nullptr;
    QPushButton* freqDown1000_ = nullptr;
    QPushButton* freqDown100_ = nullptr;
    QPushButton* freqDown10_ = nullptr;
    QPushButton* freqDown1_ = nullptr;
    QPushButton* freqPreset1000_ = nullptr;
    QLabel* levelLabel_ = nullptr;
    QLineEdit* levelBox_ = nullptr;
    QPushButton* levelUp10_ = nullptr;
    QPushButton* levelUp1_ = nullptr;
    QPushButton* levelUpTenth_ = nullptr;
    QPushButton* levelDown10_ = nullptr;
    QPushButton* levelDown1_ = nullptr;
    QPushButton* levelDownTenth_ = nullptr;
    QPushButton* levelPresetZero_ = nullptr;
    QPushButton* levelPresetMinus10_ = nullptr;
    QPushButton* freqRun_ = nullptr;
    QLabel* stepTimeLabel_ = nullptr;
    QLineEdit* stepTimeBox_ = nullptr;
    QTimer* freqRunTimer_ = nullptr;
    QLabel* muteLabel_ = nullptr;
    SpeedButton* muteLeft_ = nullptr;
    QPushButton* swapChannels_ = nullptr;
    SpeedButton* muteRight_ = nullptr;
    QLabel* outputLabel_ = nullptr;
    SpeedButton* outputOff_ = nullptr;
    SpeedButton* outputOn_ = nullptr;
    Signal signal_ = Signal::Sine;
};

} // namespace sonivel
