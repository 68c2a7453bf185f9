#pragma once
// TForm1: the main window. Meter panel on the left, generator panel on the right, the
// menus " Options " and "  Help  " above. Its client area (381 x 477) is a canvas image on
// which the meter panel, the bars, the peak-hold markers and the output lamps are drawn;
// the controls sit on top of it.
//
// The window's handler families live in separate files:
//   gen_meter.cpp            construction: controls, menus, bindings
//   gen_meter_lifecycle.cpp  FormCreate, FormActivate, FormPaint, closing, Exit, on-top
//   gen_meter_meter.cpp      the captured block (MMWimData), the meter step, MeterView
//   gen_meter_generator.cpp  generator operations, the settings controls
//   gen_meter_switching.cpp  output on/off, muting
//   gen_meter_level.cpp      output level buttons and box
//   gen_meter_freqlist.cpp   frequency box and list
//   gen_meter_freqrun.cpp    stepping through the list, Freq Run
//
// GUI thread only, except PostBlock.

#include "audio/audio_system.hpp"
#include "audio/capture_stream.hpp"
#include "audio/device_choice.hpp"
#include "core/app_state.hpp"
#include "core/streams.hpp"
#include "generator/generate_wave.hpp"
#include "meter/ballistics.hpp"
#include "meter/panel.hpp"
#include "settings/settings_file.hpp"
#include "ui/command_dialogs.hpp"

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
class TForm2;
class TForm3;
class TForm1;

inline constexpr const char* kMainCaption = "  Sonivel";
inline constexpr int kClientWidth = 381;
inline constexpr int kClientHeight = 477;
// clSkyBlue, $F0CAA6.
inline constexpr QRgb kSkyBlue = qRgb(166, 202, 240);

// What the main window needs from around it. The program gives the real audio system and
// the executable's folder; tests give their own backends and a folder of their own.
struct MainWindowServices {
    // The folder that holds "Default.ini".
    std::string settingsFolder;
    // The audio devices both streams are opened on.
    AudioSystem* audio = nullptr;
    // Shows the start-up device choice's message boxes and the generator's warnings.
    MessageBoxShower* messages = nullptr;
    // Ends the program after a fatal audio error.
    FatalReporter* fatal = nullptr;
    // Ends the message loop (Exit); QCoreApplication::exit(0) unless a test replaces it.
    std::function<void()> quit;
    // The file dialogs and OK/Cancel boxes of the menu commands, and the help viewer; Qt's
    // own (QtCommandDialogs) when null.
    CommandDialogs* dialogs = nullptr;
};

class TForm1 : public QMainWindow, public GeneratorHost, public SettingsControls, public MeterView {
    Q_OBJECT
public:
    // Builds the window and runs FormCreate. `form2` is the set-up dialog whose calibration
    // boxes the meter and the generator read; it outlives the window.
    TForm1(AppState& state, TForm2& form2, MainWindowServices services);
    ~TForm1() override;

    AppState& State() { return state_; }
    TForm2& Form2() { return form2_; }
    Canvas& ClientCanvas() { return canvas_; }
    CanvasView& ClientView() { return *view_; }
    std::string SettingsPath() const;

    // Any thread: hands a captured block to the GUI thread, where MMWimData runs.
    static void PostBlock(QObject* receiver, std::unique_ptr<CaptureBlock> block);
    // Opens both streams for the devices and the rate in AppState; their blocks come here.
    void OpenStreams();

    // --- lifecycle (gen_meter_lifecycle.cpp)
    void FormCreate();
    void FormActivate();
    void FormPaint();
    void FormCloseQuery(bool& canClose);
    void FormClose();
    void ExitProgram1Click();
    // Keeps this window above all others while OnTop is set; position and size unchanged.
    void ApplyOnTop();
    bool IsOnTop() const;
    // Counts the paints that ran FormPaint (what tests look at to tell them apart).
    int FormPaintCount() const { return formPaintCount_; }

    // --- meter (gen_meter_meter.cpp)
    void MMWimData(std::unique_ptr<CaptureBlock> block);
    // ReadCalibration x2, CalFactor x2, AnalyseBlock, UpdateMeter; then the bars and markers
    // UpdateMeter asked for are drawn and the screen is refreshed over the two bar columns
    // only (nothing when the columns would not change).
    void MeterStep(const std::int16_t* frames, std::int32_t frameCount);
    void SetOverLamp(MeterSide side, bool lit) override;
    void SetReadout(MeterSide side, const std::string& text) override;
    bool PeakHoldDown() const override;
    void DrawBar(std::int32_t height, std::int32_t x) override;
    void DrawMarker(std::int32_t x0, std::int32_t x1, std::int32_t y) override;

    // --- generator (gen_meter_generator.cpp)
    void RedrawLamps() override;
    std::string GeneratorCalibrationText() const override;
    bool MuteLDown() const override;
    bool MuteRDown() const override;
    FatalReporter& Fatal() override;
    void StepLevel(double step) override;
    void AlignFreqList() override;
    static std::string AlignFreqText(const std::string& text);
    // Frequency list (gen_meter_freqlist.cpp): the entries sorted highest first, the
    // standard list loaded, the shown frequency changed by an amount.
    void SortFreqList();
    void FillStandardFreqList();
    void AdjustFreq(std::int32_t amount);
    // Handlers of the generator controls.
    void GenOffClick();
    void GenOnClick();
    void MuteLClick();
    void ToggleLRClick();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void Button5Click();
    void Button6Click();
    void Button18Click();
    void Button19Click();
    void GenLevelDisplayKeyDown();
    void FreqListChange();
    void AddToListClick();
    void DelFromListClick();
    void Button15Click();
    void Button7Click();
    void Button9Click();
    void Button10Click();
    void Button14Click();
    void Button11Click();
    void Button12Click();
    void Button13Click();
    void Button17Click();
    void Button8Click();
    void Button16Click();
    void RunButtonClick();
    void Timer1Timer();
    // Menu commands of later steps.
    void Setup1Click();
    void ClearFreqList1Click();
    void StandardFreqList1Click();
    void LoadSettings1Click();
    void SaveSettings1Click();
    void About1Click();
    void Help2Click();
    // FormClose of the set-up dialog (gen_meter_setup.cpp): on every close, takes the device
    // choice from its lists and opens the streams again when a device number changed.
    void ApplyDeviceChoice();

    // --- SettingsControls (gen_meter_generator.cpp)
    bool SaveOnExit() const override;
    void SetSaveOnExit(bool checked) override;
    std::string StepTimeText() const override;
    void SetStepTimeText(const std::string& text) override;
    std::string GenLevelText() const override;
    void SetGenLevelText(const std::string& text) override;
    std::vector<std::string> FreqEntries() const override;
    void SetFreqEntries(const std::vector<std::string>& entries) override;
    int FreqIndex() const override;
    void SetFreqIndex(int index) override;
    std::string FreqText() const override;
    int WindowLeft() const override;
    int WindowTop() const override;

    // Meter display state, left and right.
    MeterChannel MeterL;
    MeterChannel MeterR;

    // Meter panel.
    QLineEdit* Edit2 = nullptr; // left OVER lamp
    QLineEdit* Edit3 = nullptr; // right OVER lamp
    QLineEdit* ReadoutL = nullptr;
    QLineEdit* ReadoutR = nullptr;
    SpeedButton* PeakHold = nullptr;
    QLabel* StaticTextL = nullptr;
    QLabel* StaticTextR = nullptr;
    QLabel* StaticTextDb = nullptr;
    // Generator panel.
    QLabel* Label15 = nullptr; // "Sample Rate:  " + rate
    SpeedButton* GenOff = nullptr;
    SpeedButton* GenOn = nullptr;
    SpeedButton* MuteL = nullptr;
    SpeedButton* MuteR = nullptr;
    QPushButton* ToggleLR = nullptr;
    QLabel* Label16 = nullptr;
    QLabel* Label14 = nullptr;
    QLineEdit* GenLevelDisplay = nullptr;
    QLabel* Label22 = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;
    QPushButton* Button3 = nullptr;
    QPushButton* Button4 = nullptr;
    QPushButton* Button5 = nullptr;
    QPushButton* Button6 = nullptr;
    QPushButton* Button18 = nullptr;
    QPushButton* Button19 = nullptr;
    QComboBox* FreqList = nullptr;
    QLabel* Label21 = nullptr;
    QLabel* Label17 = nullptr;
    QPushButton* AddToList = nullptr;
    QPushButton* DelFromList = nullptr;
    QPushButton* Button15 = nullptr;
    QPushButton* Button7 = nullptr;
    QPushButton* Button9 = nullptr;
    QPushButton* Button10 = nullptr;
    QPushButton* Button14 = nullptr;
    QPushButton* Button11 = nullptr;
    QPushButton* Button12 = nullptr;
    QPushButton* Button13 = nullptr;
    QPushButton* Button17 = nullptr;
    QPushButton* Button8 = nullptr;
    QPushButton* Button16 = nullptr;
    QPushButton* RunButton = nullptr;
    QLineEdit* StepTime = nullptr;
    QLabel* Label18 = nullptr;
    QTimer* Timer1 = nullptr;
    QCheckBox* SaveOnExitBox = nullptr; // the check box "Save as default on Exit"
    QLabel* ConfigFileName = nullptr;
    // Menus.
    QAction* Setup1 = nullptr;
    QAction* ClearFreqList1 = nullptr;
    QAction* StandardFreqList1 = nullptr;
    QAction* LoadSettings1 = nullptr;
    QAction* SaveSettings1 = nullptr;
    QAction* ExitProgram1 = nullptr;
    QAction* About1 = nullptr;
    QAction* Help2 = nullptr;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildMeterPanel();
    void BuildGeneratorPanel();
    void BuildMenus();
    void BindHandlers();
    void CopyCalibrationTexts();
    // The menu commands' dialogs (services_.dialogs, or Qt's own).
    CommandDialogs& Dialogs();
    // Generator helpers (gen_meter_switching.cpp, gen_meter_freqlist.cpp): stop playback
    // when a stream is open; the list's bound; select an entry (or none) from code; set the
    // frequency box's text from code.
    void ResetPlayback();
    int FreqEntryCount() const;
    void SelectFreqEntry(int index);
    void SetFreqBoxText(const std::string& text);
    // A posted captured block: runs MMWimData and returns true; false for other events.
    bool DispatchBlockEvent(QEvent* event);

    AppState& state_;
    TForm2& form2_;
    MainWindowServices services_;
    Canvas canvas_;
    CanvasView* view_ = nullptr;
    QFont labelFont_;
    // What the ballistics asked to draw in this step (bar heights, marker rows, zone) and
    // what the columns show: a step that would draw the same again draws nothing. Every
    // paint invalidates what the columns show.
    std::array<std::int32_t, 5> columnsDrawn_{};
    std::array<std::int32_t, 5> columnsShown_{};
    std::array<std::int32_t, 2> markerEnds_{};
    bool exposeFilterInstalled_ = false;
    bool exiting_ = false;
    int formPaintCount_ = 0;
};

} // namespace sonivel
