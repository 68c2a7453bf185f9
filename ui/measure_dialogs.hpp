#pragma once
// The dialogs of the measuring commands: the set-up of a response run (which
// frequencies, the level, the dwell), the set-up of a read-out log (the file, the
// interval) and the progress of a run with its Cancel button. The commands ask through
// MeasurePrompts, so that tests answer without a modal loop.
//
// GUI thread only.

#include "generator/sweep_signal.hpp"
#include "measure/readout_log.hpp"
#include "measure/response.hpp"
#include "ui/prompts.hpp"

#include <QDialog>
#include <QPointer>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

QT_BEGIN_NAMESPACE
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSpinBox;
QT_END_NAMESPACE

namespace sonivel {

enum class FrequencySource { CurrentList, StandardList, ThirdOctave };

// Stepped sines (one frequency after another, each dwelt on) or one exponential sweep (the
// response read at the same frequencies from its impulse response).
enum class MeasureMethod { SteppedSine, Sweep };

struct ResponseRequest {
    FrequencySource Source = FrequencySource::CurrentList;
    double Level = 0.0; // generator level, dB
    std::int32_t DwellMs = kDefaultDwellMs;
    MeasureMethod Method = MeasureMethod::SteppedSine;
    double SweepSeconds = kDefaultSweepSeconds;
    std::int32_t Smoothing = 0; // fractional-octave smoothing: 0 none, else 48, 24, 12, 6, 3
};

// The smoothing choices offered, in order, and their denominators.
inline constexpr std::array<std::pair<const char*, std::int32_t>, 6> kSmoothingChoices{
    {{"none", 0}, {"1/48", 48}, {"1/24", 24}, {"1/12", 12}, {"1/6", 6}, {"1/3", 3}}};

// A list of fewer frequencies makes no curve: the ISO centres are offered instead.
inline constexpr std::int32_t kFewestForACurve = 3;

struct LogRequest {
    std::string Path;
    std::int32_t IntervalMs = kDefaultLogIntervalMs;
};

class MeasurePrompts {
public:
    virtual ~MeasurePrompts() = default;
    // The response run's set-up, starting from `defaults`; nothing when cancelled.
    // `listSize`: how many frequencies the window's list holds (shown beside it; -1: not
    // known).
    virtual std::optional<ResponseRequest> AskResponseRun(const ResponseRequest& defaults,
                                                          std::int32_t streamRate,
                                                          std::int32_t listSize = -1) = 0;
    // The read-out log's set-up, starting from `defaults`; nothing when cancelled.
    virtual std::optional<LogRequest> AskLogSetup(const LogRequest& defaults) = 0;
};

inline constexpr double kMeasureLevelMin = -50.0;
inline constexpr double kMeasureLevelMax = 0.0;

// "Measure Response": the frequencies (the window's list, the standard list, or the ISO
// 1/3-octave centres; the note says which of them the open rate cannot play), the level
// and the dwell; then the method ("Stepped sine" or "Sweep") with the sweep's length and
// smoothing (the dwell serves the stepped sines, length and smoothing the sweep).
class ResponseSetupDialog : public QDialog {
    Q_OBJECT
public:
    ResponseSetupDialog(const ResponseRequest& defaults, std::int32_t streamRate,
                        QWidget* parent = nullptr, std::int32_t listSize = -1);
    ResponseRequest Request() const;

private:
    // The controls, each with its object name (tests find them by it).
    QRadioButton* currentListButton_ = nullptr;
    QRadioButton* standardListButton_ = nullptr;
    QRadioButton* thirdOctaveButton_ = nullptr;
    QDoubleSpinBox* levelBox_ = nullptr;
    QSpinBox* dwellBox_ = nullptr;
    QLabel* rateNote_ = nullptr;
    QRadioButton* steppedButton_ = nullptr;
    QRadioButton* sweepButton_ = nullptr;
    QDoubleSpinBox* sweepSecondsBox_ = nullptr;
    QComboBox* smoothingBox_ = nullptr;
    void ShowMethod();
};

// "Log Read-outs": the CSV file (typed, or chosen with "Browse...") and the interval.
class LogSetupDialog : public QDialog {
    Q_OBJECT
public:
    LogSetupDialog(const LogRequest& defaults, Prompts& dialogs, QWidget* parent = nullptr);
    LogRequest Request() const;
    void BrowseClick();

private:
    // The controls, each with its object name (tests find them by it).
    QLineEdit* pathBox_ = nullptr;
    QPushButton* browseButton_ = nullptr;
    QDoubleSpinBox* intervalBox_ = nullptr; // seconds
    QPushButton* okButton_ = nullptr;
    Prompts& dialogs_;
};

// The progress of a run: what it does now, a bar over the frequencies, and Cancel (the
// close button and Escape cancel too). Modal to its parent window while shown, so that
// the generator's controls wait until the run is over.
class ResponseProgressDialog : public QDialog {
    Q_OBJECT
public:
    explicit ResponseProgressDialog(QWidget* parent = nullptr);
    void Show(const ResponseProgress& progress);
    // A sweep run: `text` and the bar at `fraction` (0 ... 1).
    void ShowSweep(const std::string& text, double fraction);
    void reject() override;

signals:
    // The user cancelled (Cancel, the close button or Escape).
    void cancelled();

private:
    // The controls, each with its object name (tests find them by it).
    QLabel* statusLabel_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
};

// The text the progress dialog shows for a state of the run.
std::string ProgressText(const ResponseProgress& progress);

// The Qt versions: the dialogs above, run modally over the parent window.
class QtMeasurePrompts final : public MeasurePrompts {
public:
    QtMeasurePrompts(Prompts& dialogs, QWidget* parent)
        : dialogs_(dialogs)
        , parent_(parent) {}
    std::optional<ResponseRequest> AskResponseRun(const ResponseRequest& defaults,
                                                  std::int32_t streamRate,
                                                  std::int32_t listSize = -1) override;
    std::optional<LogRequest> AskLogSetup(const LogRequest& defaults) override;

private:
    Prompts& dialogs_;
    QPointer<QWidget> parent_;
};

} // namespace sonivel
