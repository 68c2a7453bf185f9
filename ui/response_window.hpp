#pragma once
// The results of a frequency-response run, in a window of its own: the plot (left and
// right RMS levels over a logarithmic frequency axis), a toggle between absolute levels
// and levels relative to the 1000 Hz point, the table (frequency, left, right, left minus
// right, in the locale's decimal notation), the notes of skipped frequencies, and the
// buttons "Export CSV...", "Save Picture..." and "Measure Again".
//
// The window plots and tabulates RMS levels (exact at every frequency), or, for points that
// carry the tone analysis, the selective levels, with the RMS levels, THD, THD+N and noise
// in further columns and a toggle that plots THD instead; the CSV carries the peaks as well.
//
// A sweep run adds the phase (latency removed), the impulse response and THD against
// frequency as views of their own, its phase and THD at each point as the CSV's last
// columns, and "Export Impulse Response..." (a 32-bit float WAV). With several runs each has a
// colour of its own in every view and in the saved picture, which is the view shown.
//
// GUI thread only.

#include "measure/csv.hpp"
#include "measure/response.hpp"
#include "measure/result_source.hpp"
#include "ui/prompts.hpp"
#include "ui/response_chart.hpp"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

QT_BEGIN_NAMESPACE
class QChart;
class QChartView;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QListWidget;
class QPushButton;
class QTableWidget;
QT_END_NAMESPACE

namespace sonivel {

inline constexpr const char* kResponseWindowTitle = "Frequency Response";
// The balance limit the results window offers first, in dB (its marking starts off).
inline constexpr double kDefaultBalanceLimitDb = 1.0;

// What a finished run measured, and how.
struct ResponseResult {
    std::vector<ResponsePoint> Points;
    std::vector<std::string> Notes; // skipped frequencies, unsteady levels, a noisy input
    // Per point: why its reading may be wrong, or empty (the row is marked "(!)").
    std::vector<std::string> PointNotes;
    // Where it came from: shown above the table, in the CSV's leading lines and under the
    // picture's title (nothing when empty).
    ResultSource Source;
    double Level = 0.0; // the generator level played, dB
    std::int32_t DwellMs = kDefaultDwellMs;
    std::int32_t SampleRate = 0;
    std::int64_t RoundTripFrames = 0;
    // What a sweep run gives besides the levels (a stepped run leaves them empty): the phase
    // in degrees with the latency removed and THD in dB, each against frequency, and the
    // impulse response against the time in ms from the start of the play.
    std::vector<ChannelPoint> Phase;
    std::vector<ChannelPoint> Impulse;
    std::vector<ChannelPoint> ThdCurve;
    // A sweep run's phase and THD at each of Points (in their order), for the CSV; the linear
    // part of each channel's impulse response at SampleRate, for "Export Impulse Response...".
    std::vector<PointCurves> CurvesAtPoints;
    std::vector<double> ImpulseLeft;
    std::vector<double> ImpulseRight;
};

// One run of the session, as the results window keeps it.
struct SessionRun {
    std::string Name; // "Run 1", or what the user renamed it to
    bool Shown = true;
    ResponseResult Result;
    // Which of RunColour's colours its lines have in every view (kept when others are deleted).
    std::int32_t Colour = 0;
};

class ResponseWindow : public QWidget {
    Q_OBJECT
public:
    // `dialogs` asks for the file names (and before replacing a file); it outlives the
    // window. `measureAgain` runs when "Measure Again" is clicked.
    ResponseWindow(Prompts& dialogs, std::function<void()> measureAgain, QWidget* parent = nullptr);
    ~ResponseWindow() override;

    // Shows a result (replacing the one shown); the view (absolute or relative) is kept.
    void SetResult(ResponseResult result);
    const ResponseResult& Result() const { return result_; }

    // The session's runs: each finished run is added as a curve of its own ("Run 1",
    // "Run 2", ...) and becomes the one the table shows. Each can be shown or hidden,
    // renamed and deleted; with more than one, every shown run is plotted ("<name>: Left",
    // "<name>: Right").
    void AddRun(ResponseResult result);
    const std::vector<SessionRun>& Runs() const { return runs_; }
    std::int32_t CurrentRun() const { return current_; }
    void SelectRun(std::int32_t index);
    void SetRunShown(std::int32_t index, bool shown);
    void RenameRun(std::int32_t index, const std::string& name);
    void DeleteRun(std::int32_t index);
    // The run every curve is shown relative to (its levels subtracted at the same
    // frequencies; points it lacks are left out), or -1 for none.
    void SetReferenceRun(std::int32_t index);
    std::int32_t ReferenceRun() const { return referenceRun_; }
    // The frequency the relative view puts at 0 dB (each run's own value there; a run
    // without it uses its point nearest to 1000 Hz). 1000 Hz by default.
    void SetReferenceFrequency(double hz);
    double ReferenceFrequency() const { return referenceHz_; }
    // "Export All...": every run in one CSV file, a "run" column (the run's name) before the
    // columns of "Export CSV...".
    void ExportAllClick();
    // "Export Impulse Response...": the current sweep run's linear impulse responses, left and
    // right, as a 32-bit float WAV at the run's rate (a stepped run has none: the button is
    // disabled).
    void ExportImpulseClick();

    bool Relative() const;
    void SetRelative(bool relative);
    // The plot shows THD against frequency instead of the levels (points with the analysis).
    bool ThdPlot() const;
    void SetThdPlot(bool thd);

    // The buttons' commands (the clicks run these inside the error guard; a file that
    // cannot be written raises an error with its reason).
    void ExportCsvClick();
    void SavePictureClick();
    void MeasureAgainClick();

protected:
    void changeEvent(QEvent* event) override;

private:
    void ShowView();
    // Fills `chart` with the view chosen, as the window shows it (the picture is drawn by the
    // same); answers what the view note says (empty for nothing).
    std::string FillChart(QChart& chart, const ResponseChartView& view) const;
    // The extra view chosen (not the magnitude): every shown run's curve; the note says when
    // the current run lacks it and how a reference applies.
    std::string PlotExtraView(QChart& chart, const ResponseChartView& view) const;
    void ShowRuns();
    void PlotRuns(QChart& chart, const ResponseChartView& view) const;
    // A run's points as plotted: relative to 1 kHz when asked, then re the reference run.
    std::vector<ResponsePoint> PlottedPoints(const SessionRun& run, bool relative) const;
    // Asks for a file name; nothing when cancelled or when the user keeps an existing file.
    std::optional<std::string> AskSavePath(const std::string& filter, const std::string& name,
                                           const std::string& suffix);

    Prompts& dialogs_;
    std::function<void()> measureAgain_;
    ResponseResult result_;
    QChart* chart_ = nullptr;
    QChartView* chartView_ = nullptr;
    QCheckBox* relativeBox_ = nullptr;
    QCheckBox* thdBox_ = nullptr;
    // "Magnitude", "Phase", "Impulse response", "THD"; each shows every shown run. The phase
    // is referred to a reference run (the wrapped difference); THD and the impulse responses
    // never are, and the view note says so when a reference is chosen.
    QComboBox* viewBox_ = nullptr;
    QLabel* viewNoteLabel_ = nullptr;
    QLabel* referenceLabel_ = nullptr;
    QLabel* sourceLabel_ = nullptr;
    QLabel* summaryLabel_ = nullptr;
    QLabel* notesLabel_ = nullptr;
    QLabel* incompleteLabel_ = nullptr;
    QCheckBox* balanceBox_ = nullptr;
    QDoubleSpinBox* balanceLimit_ = nullptr;
    QLabel* balanceLabel_ = nullptr;
    QTableWidget* table_ = nullptr;
    QPushButton* exportCsvButton_ = nullptr;
    QPushButton* savePictureButton_ = nullptr;
    QPushButton* measureAgainButton_ = nullptr;
    std::string lastFolder_;
    std::vector<SessionRun> runs_;
    std::int32_t current_ = -1;
    std::int32_t referenceRun_ = -1;
    std::int32_t runsMade_ = 0;
    double referenceHz_ = kReferenceFrequency;
    QComboBox* referenceHzBox_ = nullptr;
    // The points relative to the reference frequency (or as they are).
    std::vector<ResponsePoint> RelativePoints(const std::vector<ResponsePoint>& points,
                                              bool relative) const;
    bool showingRuns_ = false; // the list is being refilled: its signals change nothing
    QListWidget* runList_ = nullptr;
    QComboBox* referenceRunBox_ = nullptr;
    QPushButton* deleteRunButton_ = nullptr;
    QPushButton* exportAllButton_ = nullptr;
    QPushButton* exportImpulseButton_ = nullptr;
};

// The CSV of "Export CSV..." for a run: ResponseCsv's table (after the lines that say where it
// came from), and for a sweep run its phase and THD at each point in four further columns.
std::string RunCsv(const ResponseResult& result);

// The CSV of "Export All...": a "run" column first, then each run's rows as "Export CSV..."
// writes them (the widest header of the runs; a run without the tone analysis, or without a
// sweep's phase and THD, leaves those columns empty; a stepped run's analysed points give
// their THD there).
std::string AllRunsCsv(const std::vector<SessionRun>& runs);

// "response-2026-12-14-1530.csv": a file name offered by a save dialog, with the local date
// and time (to the minute).
std::string DatedFileName(const std::string& stem, const std::string& extension);

// Writes `text` to `path` whole or not at all; throws std::runtime_error naming the file
// and the reason when it cannot.
void WriteWholeFile(const std::string& path, const std::string& text);

} // namespace sonivel
