#pragma once
// MainWindow: the main window. Meter panel on the left, generator panel on the right, the
// menus " Options ", " Measure " and "  Help  " above. Its client area (381 x 477) is a canvas
// image on which the meter panel, the bars, the peak-hold markers and the output lamps are drawn;
// the controls sit on top of it.
//
// The generator panel's controls and handlers are GeneratorPanel's (generator_panel.cpp); the
// streams, their loss and the reconnect are StreamRecovery's (stream_recovery.cpp); the
// window's own handler families live in separate files:
//   main_window.cpp            construction: the canvas, both panels, menus, bindings
//   main_window_lifecycle.cpp  StartUp, OnActivate, OnSystemPaint, closing, Exit, on-top
//   main_window_meter.cpp      the captured block (OnCapturedBlock) and the meter step, and
//                              what the window shows when its streams are lost and back
//   main_window_generator.cpp  the generator panel's operations other parts call, the
//                              controls' settings values (ControlValues, ReadSettingsFile)
//   main_window_setup.cpp      Set-up: the dialog filled before it shows, read when it closes
//   main_window_settings_cmds.cpp  Load and Save Settings
//   main_window_help.cpp       About and Help
//   main_window_measure.cpp    the " Measure " menu: response runs and the read-out log
//   main_window_card.cpp       " Measure " -> "Sound Card Test...": the window's streams
//                              handed to the test's run and taken back after it
//
// GUI thread only; the audio threads reach it through its mailbox alone.

#include "audio/audio_system.hpp"
#include "audio/capture_stream.hpp"
#include "audio/device_choice.hpp"
#include "core/app_state.hpp"
#include "core/streams.hpp"
#include "generator/generate_wave.hpp"
#include "meter/analysis.hpp"
#include "meter/ballistics.hpp"
#include "settings/settings_file.hpp"
#include "settings/settings_location.hpp"
#include "ui/block_mailbox.hpp"
#include "ui/card_chain.hpp"
#include "ui/generator_panel.hpp"
#include "ui/measure_host.hpp"
#include "ui/meter_drawing.hpp"
#include "ui/meter_panel.hpp"
#include "ui/prompts.hpp"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTimer>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace sonivel {

class CanvasView;
class SpeedButton;
class SetupDialog;
class AboutBox;
class MainWindow;
class MeasurePrompts;
class QtMeasurePrompts;
class ResponseController;
class LogController;
class CardTestWindow;
class StreamRecovery;
struct BlockMeasure;

inline constexpr const char* kMainCaption = "  Sonivel";

// What the main window needs from around it. The program gives the real audio system, its
// own folder and the settings files LocateSettings found; tests give their own backends and
// a folder of their own.
struct MainWindowServices {
    // The settings files of this run: readPath is read at start-up, writePath is written on
    // close, Exit and Set-up OK (its folder made first when perUser). Empty paths:
    // "Default.ini" in settingsFolder, read and written.
    SettingsLocation settings;
    // The folder of "Default.ini" when `settings` names no file.
    std::string settingsFolder;
    // The folder that holds the program, where its help page is found; settingsFolder when
    // empty.
    std::string programFolder;
    // The audio devices both streams are opened on.
    AudioSystem* audio = nullptr;
    // Required: every box and dialog the window shows (messages, the fatal audio error, the
    // file dialogs and OK/Cancel boxes of the menu commands, the help viewer); the program
    // gives QtPrompts, tests their recorder. The constructor refuses a window without one.
    Prompts* prompts = nullptr;
    // Ends the message loop (Exit); QCoreApplication::exit(0) unless a test replaces it.
    std::function<void()> quit;
    // The set-up dialogs of the measuring commands; the Qt dialogs when null.
    MeasurePrompts* measurePrompts = nullptr;
    // What the sound-card test plays and records through; the sound system's own streams
    // on the chosen devices when empty.
    CardChainFactory cardChain;
};

class MainWindow : public QMainWindow, public MeasureHost {
    Q_OBJECT
public:
    // Builds the window and runs StartUp. `setup` is the set-up dialog whose calibration
    // boxes the meter and the generator read; it outlives the window.
    MainWindow(AppState& state, SetupDialog& setup, MainWindowServices services);
    ~MainWindow() override;

    // The client area's image, as drawn (what the screen shows after a refresh).
    Canvas& ClientCanvas() { return canvas_; }

private:
    // The file the settings are written to (on close, Exit, Set-up OK), and the one read at
    // start-up (the same file, or defaults shipped beside an installed program).
    std::string SettingsPath() const;
    std::string SettingsReadPath() const;
    // The folder the settings live in: where Save/Load Settings start.
    std::string SettingsFolder() const;
    // The folder that holds the program.
    std::string ProgramFolder() const;

    // --- lifecycle (main_window_lifecycle.cpp)
    void StartUp();
    void OnActivate();
    void OnSystemPaint();
    void OnCloseQuery(bool& canClose);
    void OnClose();
    void OnExit();
    // Keeps this window above all others while OnTop is set; position and size unchanged.
    void ApplyOnTop();
    bool IsOnTop() const;

    // --- meter (main_window_meter.cpp): the captured block, the streams, and what the
    // window shows when they are lost and back.
    void OnCapturedBlock(std::unique_ptr<CaptureBlock> block);
    // Opens both streams for the devices and the rate in AppState (StreamRecovery::Open);
    // their blocks come here.
    void OpenStreams();
    // Stops both streams at once and closes them (no block of theirs is posted afterwards).
    void CloseStreams();
    // Both streams are gone: the meter shows that `device` has no input, the output lamps go
    // dark, the log notes it and a response run stops, naming the device.
    void ShowStreamsLost(const std::string& device);
    // Both streams are open again after a loss: the fallback note, the log's line, and the
    // tone from its first frame with the lamps lit.
    void ShowStreamsBack();
    // Pulls a saved position whose title bar no screen would show onto the nearest screen.
    void KeepPositionReachable();
    // Shows in the meter's status band that the open streams run on a fallback (ALSA because
    // no sound server answered, or the built-in Loopback nobody asked for), or clears it.
    void ShowFallbackNote();

public:
    // Counts the paints that ran OnSystemPaint (what tests look at to tell them apart).
    int SystemPaintCount() const { return formPaintCount_; }

    // --- meter (main_window_meter.cpp)
    // The calibration factors (read again, with the boxes coloured, on the first block after
    // a box's text changed), AnalyseBlock, UpdateMeter; then the bars and markers
    // UpdateMeter asked for are drawn and the screen is refreshed over the two bar columns
    // only (nothing when the columns would not change).
    void MeterStep(const std::int16_t* frames, std::int32_t frameCount);
    MeterPanel& Meter() { return *meter_; }

    // --- measuring (main_window_measure.cpp): the " Measure " menu's commands, and the
    // devices handed over to a response run (MeasureHost).
    ResponseController& Response() { return *response_; }
    LogController& ReadoutLog() { return *log_; }
    std::int32_t StreamRate() const override;
    ResultSource MeasureSource() const override;
    GeneratorReading Generator() const override;
    std::vector<double> CurrentListFrequencies() const override;
    std::vector<double> StandardListFrequencies() const override;
    std::unique_ptr<ResponseDevice> BeginMeasuring() override;
    double OutputCalibrationDb() const override;
    void EndMeasuring() override;

private:
    // "Sound Card Test..." (main_window_card.cpp).
    void OnSoundCardTest();

    // --- generator (main_window_generator.cpp): what other parts ask of the generator panel.
    // Redraws the two output lamps from the generator and mute states.
    void RedrawLamps();
    // Redraws the lamps and rebuilds the tone from the generator's controls (GenerateWave).
    void RebuildTone();
    // Menu commands.
    void OnSetup();
    void OnClearFreqList();
    void OnStandardFreqList();
    void OnLoadSettings();
    void OnSaveSettings();
    void OnAbout();
    void OnHelp();
    // OnClose of the set-up dialog (main_window_setup.cpp): on every close, takes the device
    // choice from its lists and opens the streams again when a device number changed. While
    // the sound system is lost, an entry that stands for an unlisted saved device keeps it.
    void ApplyDeviceChoice();

    // --- the settings file's values of the controls (main_window_generator.cpp)
    // The controls the settings file carries, as they stand now.
    ControlSettings ControlValues() const;
    // Reads the settings file at `path` into AppState and the controls: the save switch,
    // step time and held level are shown and the tone rebuilt where the format holds the
    // level; the rest is shown at the end (an error of the rebuild ends the read there).
    void ReadSettingsFile(const std::string& path);
    // The generator's signal taken up and checked in the Measure menu.
    void ShowSignal(Signal signal);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildMenus();
    // The " Measure " menu and the controllers behind it.
    void BuildMeasureMenu();
    // True while a response run or the read-out log wants the captured blocks.
    bool Measuring() const;
    // Hands a block's readings and power to whichever of them wants it.
    void MeasureStep(const BlockMeasure& block);
    // Stops a response run (the generator returns) and the log: before the window writes
    // its settings or goes.
    void StopMeasuring();
    void BindHandlers();
    void CopyCalibrationTexts();
    // Start-up: the identities of the devices found as saved.
    void RememberDeviceIds();
    // Writes the settings to SettingsPath(), making its folder first when it is the user's.
    void WriteDefaultSettings();
    // The settings label at start-up (main_window_settings_cmds.cpp).
    void ShowStartSettingsName();
    // The folder Save/Load Settings open their dialogs in: SettingsFolder(), made first
    // when it is the user's.
    std::string DialogStartFolder();
    // Stops playback when a stream is open.
    void ResetPlayback();

    AppState& state_;
    SetupDialog& setup_;
    // The meter's calibration factors, read again after their boxes' texts change.
    CalibrationReader calibrationLeft_;
    CalibrationReader calibrationRight_;
    MainWindowServices services_;
    Prompts& prompts_;
    Canvas canvas_;
    CanvasView* view_ = nullptr;
    QFont labelFont_;
    std::unique_ptr<MeterPanel> meter_;
    std::unique_ptr<GeneratorPanel> generator_;
    // The menus' commands.
    QAction* setupAction_ = nullptr;
    QAction* clearFreqListAction_ = nullptr;
    QAction* standardFreqListAction_ = nullptr;
    QAction* loadSettingsAction_ = nullptr;
    QAction* saveSettingsAction_ = nullptr;
    QAction* exitAction_ = nullptr;
    QAction* aboutAction_ = nullptr;
    QAction* helpAction_ = nullptr;
    QAction* measureResponseAction_ = nullptr;
    QAction* soundCardTestAction_ = nullptr;
    std::vector<QAction*> signalActions_;  // Measure -> Generator Signal, one per signal
    QAction* logReadoutsAction_ = nullptr; // checked while the log runs
    BlockMailbox mailbox_;
    // The streams: opened, closed, lost and recovered, handed to the sound-card test.
    std::unique_ptr<StreamRecovery> recovery_;
    // While the set-up dialog is open on a lost sound system: the entries that stand for the
    // saved devices it cannot list (−1: none).
    int keptInputEntry_ = -1;
    int keptOutputEntry_ = -1;
    bool exposeFilterInstalled_ = false;
    bool exiting_ = false;
    int formPaintCount_ = 0;
    // The measuring commands.
    std::unique_ptr<QtMeasurePrompts> qtMeasurePrompts_;
    std::unique_ptr<ResponseController> response_;
    std::unique_ptr<LogController> log_;
    // The generator as a response run found it; EndMeasuring puts it back.
    struct SavedGenerator {
        bool GeneratorOn = false;
        bool FreqRunActive = false;
        bool FreqRunStepping = false;
        int FreqRunInterval = 0;
        std::int32_t Frequency = 0;
        double GenLevel = 0.0;
        int FreqIndex = -1;
        std::string FreqText;
        std::string LevelText;
        sonivel::Signal Signal = sonivel::Signal::Sine;
    } saved_;
    // The sound-card test: its window, and while its run holds the devices, the generator's
    // state before it.
    CardTestWindow* cardTest_ = nullptr;
    bool cardTestRunning_ = false; // the sound-card test holds the devices
    bool cardTestGeneratorOn_ = false;
    // The run's devices are given back: the streams open again as after a Set-up change.
    void EndCardTest();
    // Ends a run at once (the window closes or goes): nothing is opened again.
    void AbortCardTest();
    // A measuring run (the sound-card test, a response run) takes the devices: the generator
    // off, both streams closed, the meter dark with `meterStatus`. Given back, the streams
    // open again as after a Set-up change and the tone plays again when the generator was on.
    void HandDevicesOver(const char* meterStatus);
    void TakeDevicesBack();
};

} // namespace sonivel
