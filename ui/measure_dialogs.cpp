/*
 * Builds the modal dialogs that turn a user's choices into a ResponseRequest or a LogRequest, and
 * the window that shows a run's progress. QtMeasurePrompts creates a set-up dialog from the
 * caller's defaults, runs it and reads Request() after an accept; a cancel yields nullopt. In
 * between, the widgets hold the choices, so Request() converts straight from them, for instance
 * seconds back to milliseconds. The progress window is driven from outside through Show or
 * ShowSweep and reports a cancel by signal.
 */
#include "ui/measure_dialogs.hpp"

#include "measure/sweep_run.hpp"
#include "platform/conversions.hpp"
#include "ui/error_guard.hpp"
#include "ui/response_chart.hpp"

#include <QButtonGroup>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace sonivel {

namespace {

// LogRequest holds milliseconds while the interval box works in seconds.
constexpr double kSecondsPerMs = 0.001;

// How many of the ISO centres the rate cannot play, as a note ("" when it plays all).
std::string ThirdOctaveNote(std::int32_t rate) {
    std::int32_t skipped = 0;
    double lowest = 0.0;
    for (const double centre : ThirdOctaveCentres()) {
        // The cast comes before the doubling, so the product is formed in 64 bits. Equality counts
        // as skipped: at a rate of 32000, a centre played at 16000 Hz gives 32000 >= 32000.
        if (static_cast<std::int64_t>(PlayedFrequency(centre)) * 2 >= rate) {
            ++skipped;
            // Zero means that no skipped centre has been seen yet; taking the minimum keeps the
            // result independent of the list's order.
            lowest = lowest == 0.0 ? centre : std::min(lowest, centre);
        }
    }
    // With no stream open the rate is 0 and the test above catches all positive frequencies, so
    // the rate is checked here too, to suppress a meaningless note.
    if (skipped == 0 || rate <= 0) {
        return {};
    }
    return "At " + IntToStr(rate) + " Hz the " + IntToStr(skipped) + " centres from " +
           IntToStr(static_cast<std::int64_t>(lowest)) +
           " Hz up are skipped (at or above half the sample rate).";
}

} // namespace

ResponseSetupDialog::ResponseSetupDialog(const ResponseRequest& defaults, std::int32_t streamRate,
                                         QWidget* parent, std::int32_t listSize)
    : QDialog(parent) {
    setWindowTitle("Measure Response");
    auto* layout = new QVBoxLayout(this);
    auto* frequencies = new QLabel("Frequencies:", this);
    layout->addWidget(frequencies);
    QString currentList = "The &frequency list";
    // A negative size means unknown and adds no count; an empty list does show "(0 frequencies)".
    if (listSize >= 0) {
        currentList +=
            listSize == 1 ? QString(" (1 frequency)") : QString(" (%1 frequencies)").arg(listSize);
    }
    currentListButton_ = new QRadioButton(currentList, this);
    currentListButton_->setObjectName("currentListButton");
    standardListButton_ = new QRadioButton("The &standard list (18 frequencies)", this);
    standardListButton_->setObjectName("standardListButton");
    thirdOctaveButton_ =
        new QRadioButton("&ISO 1/3-octave centres, 20 Hz to 20 kHz (31 frequencies)", this);
    thirdOctaveButton_->setObjectName("thirdOctaveButton");
    layout->addWidget(currentListButton_);
    layout->addWidget(standardListButton_);
    layout->addWidget(thirdOctaveButton_);
    rateNote_ = new QLabel(QString::fromStdString(ThirdOctaveNote(streamRate)), this);
    rateNote_->setObjectName("rateNote");
    rateNote_->setWordWrap(true);
    // The note is worked out once, from the rate given at construction; when it is empty the label
    // is hidden so that it takes no room.
    rateNote_->setVisible(!rateNote_->text().isEmpty());
    layout->addWidget(rateNote_);

    auto* form = new QFormLayout;
    levelBox_ = new QDoubleSpinBox(this);
    levelBox_->setObjectName("levelBox");
    levelBox_->setLocale(DecimalLocale());
    levelBox_->setRange(kMeasureLevelMin, kMeasureLevelMax);
    levelBox_->setDecimals(2);
    levelBox_->setSingleStep(1.0);
    levelBox_->setSuffix(" dB");
    levelBox_->setValue(std::clamp(defaults.Level, kMeasureLevelMin, kMeasureLevelMax));
    form->addRow("&Level:", levelBox_);
    dwellBox_ = new QSpinBox(this);
    dwellBox_->setObjectName("dwellBox");
    dwellBox_->setRange(kMinDwellMs, kMaxDwellMs);
    dwellBox_->setSingleStep(100);
    dwellBox_->setSuffix(" ms");
    dwellBox_->setValue(std::clamp(defaults.DwellMs, kMinDwellMs, kMaxDwellMs));
    form->addRow("&Dwell per frequency:", dwellBox_);
    layout->addLayout(form);

    layout->addWidget(new QLabel("Method:", this));
    steppedButton_ = new QRadioButton("Stepped sine", this);
    steppedButton_->setObjectName("steppedButton");
    sweepButton_ = new QRadioButton("Sweep", this);
    sweepButton_->setObjectName("sweepButton");
    // Radio buttons with the same parent exclude one another by default. The group separates the
    // two method buttons from the three frequency buttons above; without it, choosing a method
    // would clear the chosen frequency source.
    auto* methods = new QButtonGroup(this);
    methods->addButton(steppedButton_);
    methods->addButton(sweepButton_);
    layout->addWidget(steppedButton_);
    layout->addWidget(sweepButton_);
    auto* sweepForm = new QFormLayout;
    sweepSecondsBox_ = new QDoubleSpinBox(this);
    sweepSecondsBox_->setObjectName("sweepSecondsBox");
    sweepSecondsBox_->setLocale(DecimalLocale());
    // The longest sweep depends on the rate, so 48000 stands in while no stream is open. The outer
    // max keeps the range from turning upside down when the limit falls below the minimum.
    const double longest =
        std::max(kMinSweepSeconds, MaxSweepSecondsAt(streamRate > 0 ? streamRate : 48000));
    // Floored to the box's single decimal, because rounding could lift the maximum past the limit:
    // 12.37 gives 123.7, then 123, then 12.3, not 12.4. The 1e-9 keeps a product that lands just
    // below a whole number from losing a tenth.
    sweepSecondsBox_->setRange(kMinSweepSeconds, std::floor(longest * 10.0 + 1e-9) / 10.0);
    sweepSecondsBox_->setDecimals(1);
    sweepSecondsBox_->setSingleStep(0.5);
    sweepSecondsBox_->setSuffix(" s");
    // A default that is NaN or infinite is replaced; a finite one outside the range is bounded by
    // the spin box itself.
    sweepSecondsBox_->setValue(std::isfinite(defaults.SweepSeconds) ? defaults.SweepSeconds
                                                                    : kDefaultSweepSeconds);
    sweepForm->addRow("Sweep &length:", sweepSecondsBox_);
    smoothingBox_ = new QComboBox(this);
    smoothingBox_->setObjectName("smoothingBox");
    // Each denominator travels as the item's data, which Request() reads back. A default that
    // matches no entry leaves the first one, "none", selected.
    for (const auto& [text, denominator] : kSmoothingChoices) {
        smoothingBox_->addItem(text, denominator);
        if (denominator == defaults.Smoothing) {
            smoothingBox_->setCurrentIndex(smoothingBox_->count() - 1);
        }
    }
    sweepForm->addRow("S&moothing:", smoothingBox_);
    layout->addLayout(sweepForm);
    (defaults.Method == MeasureMethod::Sweep ? sweepButton_ : steppedButton_)->setChecked(true);
    connect(sweepButton_, &QRadioButton::toggled, this, [this] { ShowMethod(); });
    // Needed once by hand: the initial method was checked before the signal was connected, so the
    // boxes' enabled state has not been set yet.
    ShowMethod();

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText("Measure");
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    switch (defaults.Source) {
    case FrequencySource::CurrentList:
        currentListButton_->setChecked(true);
        break;
    case FrequencySource::StandardList:
        standardListButton_->setChecked(true);
        break;
    case FrequencySource::ThirdOctave:
        thirdOctaveButton_->setChecked(true);
        break;
    }
}

// Reads the settings of both methods whichever is chosen, since a disabled box keeps its value.
// ThirdOctave is the answer when neither of the other two source buttons is checked.
ResponseRequest ResponseSetupDialog::Request() const {
    ResponseRequest request;
    request.Source = currentListButton_->isChecked()    ? FrequencySource::CurrentList
                     : standardListButton_->isChecked() ? FrequencySource::StandardList
                                                        : FrequencySource::ThirdOctave;
    request.Level = levelBox_->value();
    request.DwellMs = dwellBox_->value();
    request.Method = sweepButton_->isChecked() ? MeasureMethod::Sweep : MeasureMethod::SteppedSine;
    request.SweepSeconds = sweepSecondsBox_->value();
    request.Smoothing = smoothingBox_->currentData().toInt();
    return request;
}

// Enables the controls that serve the chosen method. The sweep button alone decides, and its
// toggled signal fires both when it is checked and when it is cleared, so one connection covers
// both directions.
void ResponseSetupDialog::ShowMethod() {
    const bool sweep = sweepButton_->isChecked();
    dwellBox_->setEnabled(!sweep);
    sweepSecondsBox_->setEnabled(sweep);
    smoothingBox_->setEnabled(sweep);
}

// Keeps a reference to the prompts for "Browse...", so they must outlive the dialog.
LogSetupDialog::LogSetupDialog(const LogRequest& defaults, Prompts& dialogs, QWidget* parent)
    : QDialog(parent)
    , dialogs_(dialogs) {
    setWindowTitle("Log Read-outs");
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    auto* fileRow = new QHBoxLayout;
    pathBox_ = new QLineEdit(QString::fromStdString(defaults.Path), this);
    pathBox_->setObjectName("pathBox");
    pathBox_->setMinimumWidth(320);
    browseButton_ = new QPushButton("Browse...", this);
    browseButton_->setObjectName("browseButton");
    fileRow->addWidget(pathBox_, 1);
    fileRow->addWidget(browseButton_);
    // The label's mnemonic goes to the path box (a row of two has no buddy of its own).
    auto* fileLabel = new QLabel("&CSV file:", this);
    fileLabel->setObjectName("fileLabel");
    fileLabel->setBuddy(pathBox_);
    form->addRow(fileLabel, fileRow);
    intervalBox_ = new QDoubleSpinBox(this);
    intervalBox_->setObjectName("intervalBox");
    intervalBox_->setLocale(DecimalLocale());
    intervalBox_->setRange(kMinLogIntervalMs * kSecondsPerMs, kMaxLogIntervalMs * kSecondsPerMs);
    intervalBox_->setDecimals(1);
    intervalBox_->setSingleStep(0.1);
    intervalBox_->setSuffix(" s");
    // Clamped in milliseconds, then converted. The box keeps one decimal, so an allowed default of
    // 1240 ms shows as 1.2 s and comes back from Request() as 1200 ms.
    intervalBox_->setValue(std::clamp(defaults.IntervalMs, kMinLogIntervalMs, kMaxLogIntervalMs) *
                           kSecondsPerMs);
    form->addRow("One line &every:", intervalBox_);
    layout->addLayout(form);
    auto* note = new QLabel("Lines are added to the end of an existing file.", this);
    layout->addWidget(note);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    okButton_ = buttons->button(QDialogButtonBox::Ok);
    okButton_->setObjectName("okButton");
    okButton_->setText("Start");
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // Start is available while the path holds something other than blanks, the same trimmed text
    // that Request() returns.
    auto follow = [this] { okButton_->setEnabled(!pathBox_->text().trimmed().isEmpty()); };
    connect(pathBox_, &QLineEdit::textChanged, this, follow);
    connect(browseButton_, &QPushButton::clicked, this,
            [this] { RunGuarded([this] { BrowseClick(); }); });
    // The path was filled in before textChanged was connected, so the button's first state is set
    // here.
    follow();
}

// Opens the file chooser at the typed path, or at readouts.csv in the home directory when nothing
// is typed. A cancelled chooser leaves the typed path as it was.
void LogSetupDialog::BrowseClick() {
    FileDialogRequest request;
    request.filter = "CSV files (*.csv)";
    const QString typed = pathBox_->text().trimmed();
    request.startPath =
        typed.isEmpty() ? (QDir::homePath() + "/readouts.csv").toStdString() : typed.toStdString();
    request.defaultSuffix = "csv";
    if (const auto chosen = dialogs_.SaveFileName(request)) {
        // The name passes through WithDefaultSuffix although the request already carries the
        // suffix, so the result does not rest on the chooser alone. Setting the text also fires
        // textChanged, which updates the Start button.
        pathBox_->setText(QString::fromStdString(WithDefaultSuffix(*chosen, "csv")));
    }
}

LogRequest LogSetupDialog::Request() const {
    LogRequest request;
    request.Path = pathBox_->text().trimmed().toStdString();
    // Rounded rather than truncated: a product that comes out just below 300 must give 300 ms, not
    // 299.
    request.IntervalMs = static_cast<std::int32_t>(std::lround(intervalBox_->value() * 1000.0));
    // The box rounds its bounds to one decimal, which can put them slightly outside the
    // millisecond limits, hence the second clamp.
    request.IntervalMs = std::clamp(request.IntervalMs, kMinLogIntervalMs, kMaxLogIntervalMs);
    return request;
}

std::string ProgressText(const ResponseProgress& progress) {
    switch (progress.Phase) {
    case ResponsePhase::Idle:
    case ResponsePhase::Quiet:
        return "Waiting for a quiet input...";
    case ResponsePhase::Onset:
        return "Measuring the round trip at " + IntToStr(progress.Frequency) + " Hz...";
    case ResponsePhase::Settling:
    case ResponsePhase::Dwelling:
        // Step counts from zero: step 4 of 31 reads "5 of 31".
        return "Measuring " + IntToStr(progress.Frequency) + " Hz (" + IntToStr(progress.Step + 1) +
               " of " + IntToStr(progress.Steps) + ")";
    case ResponsePhase::Finished:
        return "Finished";
    case ResponsePhase::Cancelled:
        return "Cancelled";
    case ResponsePhase::Failed:
        return "Failed";
    }
    // A phase that matches no case gives an empty text.
    return {};
}

ResponseProgressDialog::ResponseProgressDialog(QWidget* parent)
    : QDialog(parent) {
    setWindowTitle("Measure Response");
    setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(this);
    statusLabel_ = new QLabel(this);
    statusLabel_->setObjectName("statusLabel");
    statusLabel_->setMinimumWidth(320);
    progressBar_ = new QProgressBar(this);
    progressBar_->setObjectName("progressBar");
    cancelButton_ = new QPushButton("Cancel", this);
    cancelButton_->setObjectName("cancelButton");
    layout->addWidget(statusLabel_);
    layout->addWidget(progressBar_);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(cancelButton_);
    layout->addLayout(row);
    // reject is virtual, so this connection reaches the override below and the button emits
    // cancelled as well.
    connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);
}

void ResponseProgressDialog::Show(const ResponseProgress& progress) {
    statusLabel_->setText(QString::fromStdString(ProgressText(progress)));
    // The range is set before the value because the bar ignores a value outside its range. At
    // least 1 is used as the maximum, since Qt shows a range of 0 to 0 as a busy indicator.
    progressBar_->setRange(0, std::max(progress.Steps, 1));
    const bool measuring =
        progress.Phase == ResponsePhase::Settling || progress.Phase == ResponsePhase::Dwelling;
    // The bar shows the steps completed, so it stands at 4 while the fifth frequency is measured.
    // Outside settling and dwelling it is at 0, even when the run has finished.
    progressBar_->setValue(measuring ? progress.Step : 0);
    progressBar_->setFormat(
        QString::fromStdString(measuring ? IntToStr(progress.Frequency) + " Hz" : std::string()));
}

void ResponseProgressDialog::ShowSweep(const std::string& text, double fraction) {
    statusLabel_->setText(QString::fromStdString(text));
    progressBar_->setRange(0, 100);
    // Fractions outside 0 to 1 are held at the ends; 0.426 becomes 43.
    progressBar_->setValue(static_cast<int>(std::lround(std::clamp(fraction, 0.0, 1.0) * 100.0)));
    // Qt replaces %p with the percentage. It is set on each call because Show puts a frequency or
    // an empty text in its place.
    progressBar_->setFormat("%p%");
}

// Closes the dialog before emitting, so a directly connected slot finds it already hidden. A call
// from code counts as a cancel just as a click does.
void ResponseProgressDialog::reject() {
    QDialog::reject();
    emit cancelled();
}

std::optional<ResponseRequest> QtMeasurePrompts::AskResponseRun(const ResponseRequest& defaults,
                                                                std::int32_t streamRate,
                                                                std::int32_t listSize) {
    // parent_ is a QPointer: if the window has been destroyed by now it reads null and the dialog
    // opens without a parent.
    ResponseSetupDialog dialog(defaults, streamRate, parent_, listSize);
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    return dialog.Request();
}

std::optional<LogRequest> QtMeasurePrompts::AskLogSetup(const LogRequest& defaults) {
    // The prompts are passed on because the dialog opens its own file chooser through them.
    LogSetupDialog dialog(defaults, dialogs_, parent_);
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    return dialog.Request();
}

} // namespace sonivel
