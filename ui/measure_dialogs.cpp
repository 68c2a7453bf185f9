#include "ui/measure_dialogs.hpp"

#include "platform/conversions.hpp"
#include "ui/error_guard.hpp"
#include "ui/response_chart.hpp"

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

constexpr double kSecondsPerMs = 0.001;

// How many of the ISO centres the rate cannot play, as a note ("" when it plays all).
std::string ThirdOctaveNote(std::int32_t rate) {
    std::int32_t skipped = 0;
    double lowest = 0.0;
    for (const double centre : ThirdOctaveCentres()) {
        if (static_cast<std::int64_t>(PlayedFrequency(centre)) * 2 >= rate) {
            ++skipped;
            lowest = lowest == 0.0 ? centre : std::min(lowest, centre);
        }
    }
    if (skipped == 0 || rate <= 0) {
        return {};
    }
    return "At " + IntToStr(rate) + " Hz the " + IntToStr(skipped) + " centres from " +
           IntToStr(static_cast<std::int64_t>(lowest)) +
           " Hz up are skipped (at or above half the sample rate).";
}

} // namespace

ResponseSetupDialog::ResponseSetupDialog(const ResponseRequest& defaults, std::int32_t streamRate,
                                         QWidget* parent)
    : QDialog(parent) {
    setWindowTitle("Measure Response");
    auto* layout = new QVBoxLayout(this);
    auto* frequencies = new QLabel("Frequencies:", this);
    layout->addWidget(frequencies);
    currentListButton = new QRadioButton("The &frequency list", this);
    standardListButton = new QRadioButton("The &standard list (18 frequencies)", this);
    thirdOctaveButton =
        new QRadioButton("&ISO 1/3-octave centres, 20 Hz to 20 kHz (31 frequencies)", this);
    layout->addWidget(currentListButton);
    layout->addWidget(standardListButton);
    layout->addWidget(thirdOctaveButton);
    rateNote = new QLabel(QString::fromStdString(ThirdOctaveNote(streamRate)), this);
    rateNote->setWordWrap(true);
    rateNote->setVisible(!rateNote->text().isEmpty());
    layout->addWidget(rateNote);

    auto* form = new QFormLayout;
    levelBox = new QDoubleSpinBox(this);
    levelBox->setLocale(DecimalLocale());
    levelBox->setRange(kMeasureLevelMin, kMeasureLevelMax);
    levelBox->setDecimals(2);
    levelBox->setSingleStep(1.0);
    levelBox->setSuffix(" dB");
    levelBox->setValue(std::clamp(defaults.Level, kMeasureLevelMin, kMeasureLevelMax));
    form->addRow("&Level:", levelBox);
    dwellBox = new QSpinBox(this);
    dwellBox->setRange(kMinDwellMs, kMaxDwellMs);
    dwellBox->setSingleStep(100);
    dwellBox->setSuffix(" ms");
    dwellBox->setValue(std::clamp(defaults.DwellMs, kMinDwellMs, kMaxDwellMs));
    form->addRow("&Dwell per frequency:", dwellBox);
    layout->addLayout(form);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText("Measure");
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    switch (defaults.Source) {
    case FrequencySource::CurrentList:
        currentListButton->setChecked(true);
        break;
    case FrequencySource::StandardList:
        standardListButton->setChecked(true);
        break;
    case FrequencySource::ThirdOctave:
        thirdOctaveButton->setChecked(true);
        break;
    }
}

ResponseRequest ResponseSetupDialog::Request() const {
    ResponseRequest request;
    request.Source = currentListButton->isChecked()    ? FrequencySource::CurrentList
                     : standardListButton->isChecked() ? FrequencySource::StandardList
                                                       : FrequencySource::ThirdOctave;
    request.Level = levelBox->value();
    request.DwellMs = dwellBox->value();
    return request;
}

LogSetupDialog::LogSetupDialog(const LogRequest& defaults, Prompts& dialogs, QWidget* parent)
    : QDialog(parent)
    , dialogs_(dialogs) {
    setWindowTitle("Log Read-outs");
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    auto* fileRow = new QHBoxLayout;
    pathBox = new QLineEdit(QString::fromStdString(defaults.Path), this);
    pathBox->setMinimumWidth(320);
    browseButton = new QPushButton("Browse...", this);
    fileRow->addWidget(pathBox, 1);
    fileRow->addWidget(browseButton);
    form->addRow("&CSV file:", fileRow);
    intervalBox = new QDoubleSpinBox(this);
    intervalBox->setLocale(DecimalLocale());
    intervalBox->setRange(kMinLogIntervalMs * kSecondsPerMs, kMaxLogIntervalMs * kSecondsPerMs);
    intervalBox->setDecimals(1);
    intervalBox->setSingleStep(0.1);
    intervalBox->setSuffix(" s");
    intervalBox->setValue(std::clamp(defaults.IntervalMs, kMinLogIntervalMs, kMaxLogIntervalMs) *
                          kSecondsPerMs);
    form->addRow("One line &every:", intervalBox);
    layout->addLayout(form);
    auto* note = new QLabel("Lines are added to the end of an existing file.", this);
    layout->addWidget(note);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    okButton = buttons->button(QDialogButtonBox::Ok);
    okButton->setText("Start");
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    auto follow = [this] { okButton->setEnabled(!pathBox->text().trimmed().isEmpty()); };
    connect(pathBox, &QLineEdit::textChanged, this, follow);
    connect(browseButton, &QPushButton::clicked, this,
            [this] { RunGuarded([this] { BrowseClick(); }); });
    follow();
}

void LogSetupDialog::BrowseClick() {
    FileDialogRequest request;
    request.filter = "CSV files (*.csv)";
    const QString typed = pathBox->text().trimmed();
    request.startPath =
        typed.isEmpty() ? (QDir::homePath() + "/readouts.csv").toStdString() : typed.toStdString();
    request.defaultSuffix = "csv";
    if (const auto chosen = dialogs_.SaveFileName(request)) {
        pathBox->setText(QString::fromStdString(WithDefaultSuffix(*chosen, "csv")));
    }
}

LogRequest LogSetupDialog::Request() const {
    LogRequest request;
    request.Path = pathBox->text().trimmed().toStdString();
    request.IntervalMs = static_cast<std::int32_t>(std::lround(intervalBox->value() * 1000.0));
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
        return "Measuring " + IntToStr(progress.Frequency) + " Hz (" + IntToStr(progress.Step + 1) +
               " of " + IntToStr(progress.Steps) + ")";
    case ResponsePhase::Finished:
        return "Finished";
    case ResponsePhase::Cancelled:
        return "Cancelled";
    case ResponsePhase::Failed:
        return "Failed";
    }
    return {};
}

ResponseProgressDialog::ResponseProgressDialog(QWidget* parent)
    : QDialog(parent) {
    setWindowTitle("Measure Response");
    setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(this);
    statusLabel = new QLabel(this);
    statusLabel->setMinimumWidth(320);
    progressBar = new QProgressBar(this);
    cancelButton = new QPushButton("Cancel", this);
    layout->addWidget(statusLabel);
    layout->addWidget(progressBar);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(cancelButton);
    layout->addLayout(row);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

void ResponseProgressDialog::Show(const ResponseProgress& progress) {
    statusLabel->setText(QString::fromStdString(ProgressText(progress)));
    progressBar->setRange(0, std::max(progress.Steps, 1));
    const bool measuring =
        progress.Phase == ResponsePhase::Settling || progress.Phase == ResponsePhase::Dwelling;
    progressBar->setValue(measuring ? progress.Step : 0);
    progressBar->setFormat(
        QString::fromStdString(measuring ? IntToStr(progress.Frequency) + " Hz" : std::string()));
}

void ResponseProgressDialog::reject() {
    QDialog::reject();
    emit cancelled();
}

std::optional<ResponseRequest> QtMeasurePrompts::AskResponseRun(const ResponseRequest& defaults,
                                                                std::int32_t streamRate) {
    ResponseSetupDialog dialog(defaults, streamRate, parent_);
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    return dialog.Request();
}

std::optional<LogRequest> QtMeasurePrompts::AskLogSetup(const LogRequest& defaults) {
    LogSetupDialog dialog(defaults, dialogs_, parent_);
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    return dialog.Request();
}

} // namespace sonivel
