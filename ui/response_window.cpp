#include "ui/response_window.hpp"

#include "measure/csv.hpp"
#include "platform/conversions.hpp"
#include "platform/output_file.hpp"
#include "ui/error_guard.hpp"
#include "ui/response_chart.hpp"

#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QShortcut>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace sonivel {

namespace {

constexpr int kTableColumns = 4;
// The columns that follow for points with the tone analysis.
const QStringList& AnalysisColumns() {
    static const QStringList columns{"Left RMS (dB)",   "Right RMS (dB)",  "Left THD (%)",
                                     "Right THD (%)",   "Left THD+N (dB)", "Right THD+N (dB)",
                                     "Left noise (dB)", "Right noise (dB)"};
    return columns;
}

// A frequency as the window shows it: "1000", "31.5"; with the played frequency beside it
// when the generator rounds it ("31.5 (32)").
QString FrequencyCell(const ResponsePoint& point) {
    std::string text = FloatToStrFixed(static_cast<long double>(point.Nominal), 1);
    const char separator = DecimalSeparator();
    if (text.size() >= 2 && text[text.size() - 2] == separator && text.back() == '0') {
        text.resize(text.size() - 2);
    } else {
        text += " (" + IntToStr(point.Frequency) + ")";
    }
    return QString::fromStdString(text);
}

// The CSV's difference column ("." always) in the locale's notation.
std::string LocalDifference(double leftDb, double rightDb) {
    std::string text = LeftMinusRightText(leftDb, rightDb);
    std::replace(text.begin(), text.end(), '.', DecimalSeparator());
    return text;
}

QTableWidgetItem* Cell(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

bool FileExists(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::exists(path, ignored);
}

} // namespace

std::string DatedFileName(const std::string& stem, const std::string& extension) {
    const QString stamp = QDateTime::currentDateTime().toString("yyyy-MM-dd-HHmm");
    return stem + "-" + stamp.toStdString() + "." + extension;
}

void WriteWholeFile(const std::string& path, const std::string& text) {
    if (const int error = WriteOutputFile(path, text); error != 0) {
        throw std::runtime_error("Cannot write " + path + ": " + std::strerror(error));
    }
}

ResponseWindow::ResponseWindow(Prompts& dialogs, std::function<void()> measureAgain,
                               QWidget* parent)
    : QWidget(parent, Qt::Window)
    , dialogs_(dialogs)
    , measureAgain_(std::move(measureAgain))
    , lastFolder_(QDir::homePath().toStdString()) {
    setWindowTitle(kResponseWindowTitle);
    auto* layout = new QVBoxLayout(this);

    chart_ = new QChart;
    chart_->setBackgroundRoundness(0);
    chartView_ = new QChartView(chart_, this);
    chartView_->setObjectName("chartView");
    chartView_->setRenderHint(QPainter::Antialiasing);
    chartView_->setMinimumSize(640, 360);
    layout->addWidget(chartView_, 3);

    auto* viewRow = new QHBoxLayout;
    relativeBox_ = new QCheckBox("Relative to 1 kHz", this);
    relativeBox_->setObjectName("relativeBox");
    referenceLabel_ = new QLabel(this);
    referenceLabel_->setObjectName("referenceLabel");
    thdBox_ = new QCheckBox("Plot THD", this);
    thdBox_->setObjectName("thdBox");
    viewRow->addWidget(relativeBox_);
    viewRow->addWidget(referenceLabel_, 1);
    viewRow->addWidget(thdBox_);
    layout->addLayout(viewRow);

    summaryLabel_ = new QLabel(this);
    summaryLabel_->setObjectName("summaryLabel");
    summaryLabel_->setWordWrap(true);
    layout->addWidget(summaryLabel_);

    sourceLabel_ = new QLabel(this);
    sourceLabel_->setObjectName("sourceLabel");
    sourceLabel_->setWordWrap(true);
    sourceLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    sourceLabel_->setVisible(false);
    layout->addWidget(sourceLabel_);

    // A run that stopped short says so above its table.
    incompleteLabel_ = new QLabel(this);
    incompleteLabel_->setObjectName("incompleteLabel");
    incompleteLabel_->setWordWrap(true);
    incompleteLabel_->setTextFormat(Qt::PlainText);
    incompleteLabel_->setStyleSheet("QLabel { color: #b00000; font-weight: bold; }");
    incompleteLabel_->setVisible(false);
    layout->addWidget(incompleteLabel_);

    // Channel balance: with the box ticked, each point whose left and right levels (as shown,
    // absolute) differ by more than the limit is marked in its "Left - right" cell.
    auto* balanceRow = new QHBoxLayout;
    balanceBox_ = new QCheckBox("Mark balance beyond", this);
    balanceBox_->setObjectName("balanceBox");
    balanceLimit_ = new QDoubleSpinBox(this);
    balanceLimit_->setObjectName("balanceLimit");
    balanceLimit_->setDecimals(2);
    balanceLimit_->setRange(0.01, 40.0);
    balanceLimit_->setSingleStep(0.1);
    balanceLimit_->setValue(kDefaultBalanceLimitDb);
    balanceLimit_->setSuffix(" dB");
    balanceLabel_ = new QLabel(this);
    balanceLabel_->setObjectName("balanceLabel");
    balanceRow->addWidget(balanceBox_);
    balanceRow->addWidget(balanceLimit_);
    balanceRow->addWidget(balanceLabel_, 1);
    layout->addLayout(balanceRow);

    table_ = new QTableWidget(0, kTableColumns, this);
    table_->setObjectName("table");
    table_->setHorizontalHeaderLabels(
        {"Frequency (Hz)", "Left (dB)", "Right (dB)", QString::fromUtf8("Left \u2212 right (dB)")});
    table_->verticalHeader()->setVisible(false);
    table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 6);
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setMinimumHeight(160);
    layout->addWidget(table_, 2);

    notesLabel_ = new QLabel(this);
    notesLabel_->setObjectName("notesLabel");
    notesLabel_->setWordWrap(true);
    notesLabel_->setTextFormat(Qt::PlainText);
    notesLabel_->hide();
    layout->addWidget(notesLabel_);

    auto* buttons = new QHBoxLayout;
    exportCsvButton_ = new QPushButton("Export CSV...", this);
    savePictureButton_ = new QPushButton("Save Picture...", this);
    measureAgainButton_ = new QPushButton("Measure Again", this);
    exportCsvButton_->setObjectName("exportCsvButton");
    savePictureButton_->setObjectName("savePictureButton");
    measureAgainButton_->setObjectName("measureAgainButton");
    buttons->addWidget(exportCsvButton_);
    buttons->addWidget(savePictureButton_);
    buttons->addStretch(1);
    buttons->addWidget(measureAgainButton_);
    layout->addLayout(buttons);

    connect(relativeBox_, &QCheckBox::toggled, this,
            [this] { RunGuarded([this] { ShowView(); }); });
    connect(thdBox_, &QCheckBox::toggled, this, [this] { RunGuarded([this] { ShowView(); }); });
    connect(balanceBox_, &QCheckBox::toggled, this, [this] { RunGuarded([this] { ShowView(); }); });
    connect(balanceLimit_, &QDoubleSpinBox::valueChanged, this,
            [this] { RunGuarded([this] { ShowView(); }); });
    connect(exportCsvButton_, &QPushButton::clicked, this,
            [this] { RunGuarded([this] { ExportCsvClick(); }); });
    connect(savePictureButton_, &QPushButton::clicked, this,
            [this] { RunGuarded([this] { SavePictureClick(); }); });
    connect(measureAgainButton_, &QPushButton::clicked, this,
            [this] { RunGuarded([this] { MeasureAgainClick(); }); });
    // Escape and Ctrl+W close the window, as in the desktop's other windows.
    for (const QKeySequence& keys :
         {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        connect(new QShortcut(keys, this), &QShortcut::activated, this, &QWidget::close);
    }
    resize(760, 720);
    ShowView();
}

ResponseWindow::~ResponseWindow() = default;

void ResponseWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && measureAgainButton_ != nullptr) {
        RunGuarded([this] { ShowView(); });
    }
}

void ResponseWindow::SetResult(ResponseResult result) {
    result_ = std::move(result);
    ShowView();
}

bool ResponseWindow::Relative() const {
    return relativeBox_->isChecked();
}

void ResponseWindow::SetRelative(bool relative) {
    relativeBox_->setChecked(relative); // toggled redraws
}

bool ResponseWindow::ThdPlot() const {
    return thdBox_->isChecked();
}

void ResponseWindow::SetThdPlot(bool thd) {
    thdBox_->setChecked(thd); // toggled redraws
}

void ResponseWindow::ShowView() {
    const std::vector<ResponsePoint>& points = result_.Points;
    const bool relative = Relative();
    const bool analysed = std::any_of(points.begin(), points.end(),
                                      [](const ResponsePoint& p) { return p.Analysed; });
    ResponseChartView view;
    view.Relative = relative;
    view.Thd = analysed && ThdPlot();
    // The chart follows the desktop's palette; saved pictures stay light.
    view.Dark = palette().color(QPalette::Window).lightness() < 128;
    FillResponseChart(*chart_, points, view);
    thdBox_->setEnabled(analysed);

    // The box says "Relative to 1 kHz"; the label only names another reference point.
    const std::int32_t reference = ReferencePoint(points);
    std::string referenceNote;
    if (reference >= 0 && FindPoint(points, kReferenceFrequency) < 0) {
        referenceNote = "1000 Hz not measured: relative to " +
                        FrequencyCell(points[static_cast<std::size_t>(reference)]).toStdString() +
                        " Hz";
    }
    referenceLabel_->setText(QString::fromStdString(relative ? referenceNote : ""));
    relativeBox_->setEnabled(!points.empty());

    const char separator = DecimalSeparator();
    std::string summary = analysed ? "Selective levels of the played frequency (a full-scale "
                                     "sine reads 0 dB; RMS, THD, THD+N and noise beside them"
                                   : "RMS levels (a full-scale sine reads 0 dB";
    summary += "; the CSV also holds the peaks)";
    if (result_.SampleRate > 0) {
        summary += ": generator at " + DbText(result_.Level, separator) + " dB, dwell " +
                   IntToStr(result_.DwellMs) + " ms, " + IntToStr(result_.SampleRate) + " Hz";
        if (result_.RoundTripFrames > 0) {
            const double ms = 1000.0 * static_cast<double>(result_.RoundTripFrames) /
                              static_cast<double>(result_.SampleRate);
            summary += ", round trip " + FloatToStrFixed(static_cast<long double>(ms), 1) + " ms";
        }
    }
    summary += ".";
    summaryLabel_->setText(QString::fromStdString(summary));
    const std::string title = SourceTitle(result_.Source);
    sourceLabel_->setText(QString::fromStdString(
        title.empty() ? title : title + "\n" + SourceSubtitle(result_.Source)));
    sourceLabel_->setVisible(!title.empty());
    const std::string& incomplete = result_.Source.incomplete;
    incompleteLabel_->setText(QString::fromStdString("Incomplete: " + incomplete + "."));
    incompleteLabel_->setVisible(!incomplete.empty());
    setWindowTitle(QString::fromStdString(std::string(kResponseWindowTitle) +
                                          (incomplete.empty() ? "" : " (incomplete)")));

    const std::vector<ResponsePoint> shown = ShownPoints(points, relative);
    const int columns = kTableColumns + (analysed ? static_cast<int>(AnalysisColumns().size()) : 0);
    if (table_->columnCount() != columns) {
        table_->setColumnCount(columns);
        QStringList labels{"Frequency (Hz)", "Left (dB)", "Right (dB)",
                           QString::fromUtf8("Left \u2212 right (dB)")};
        if (analysed) {
            labels += AnalysisColumns();
        }
        table_->setHorizontalHeaderLabels(labels);
    }
    table_->setRowCount(static_cast<int>(shown.size()));
    const auto text = [&](double value, int digits) {
        std::string number = FloatToStrFixed(static_cast<long double>(value), digits);
        return Cell(QString::fromStdString(number));
    };
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const ResponsePoint& point = shown[i];
        const int row = static_cast<int>(i);
        // A point whose reading may be wrong is marked, its note in the row's tooltips.
        const std::string note = i < result_.PointNotes.size() ? result_.PointNotes[i] : "";
        const double left = ShownLevel(point, true);
        const double right = ShownLevel(point, false);
        table_->setItem(row, 0, Cell(FrequencyCell(point) + (note.empty() ? "" : " (!)")));
        table_->setItem(row, 1, Cell(QString::fromStdString(DbText(left, separator))));
        table_->setItem(row, 2, Cell(QString::fromStdString(DbText(right, separator))));
        table_->setItem(row, 3, Cell(QString::fromStdString(LocalDifference(left, right))));
        if (analysed) {
            const bool has = point.Analysed;
            const double values[] = {point.RmsLeftDb,       point.RmsRightDb,  point.ThdLeftPercent,
                                     point.ThdRightPercent, point.ThdnLeftDb,  point.ThdnRightDb,
                                     point.NoiseLeftDb,     point.NoiseRightDb};
            for (int c = 0; c < static_cast<int>(AnalysisColumns().size()); ++c) {
                const bool rms = c < 2;
                const bool percent = c == 2 || c == 3;
                table_->setItem(row, kTableColumns + c,
                                rms || has ? text(values[c], percent ? 4 : 2) : Cell(""));
            }
        }
        if (!note.empty()) {
            for (int column = 0; column < table_->columnCount(); ++column) {
                if (QTableWidgetItem* item = table_->item(row, column)) {
                    item->setToolTip(QString::fromStdString(note));
                }
            }
        }
    }

    // The balance is judged on the absolute levels the table's own reading shows.
    const bool judgeBalance = balanceBox_->isChecked();
    balanceLimit_->setEnabled(judgeBalance);
    std::string balanceText;
    if (judgeBalance && !points.empty()) {
        const double limit = balanceLimit_->value();
        const BalanceResult balance =
            CheckBalance(points, limit, analysed ? LevelKind::Selective : LevelKind::Rms);
        const std::string limitText = DbText(limit, separator);
        for (const std::int32_t index : balance.Failing) {
            const auto& point = points[static_cast<std::size_t>(index)];
            const std::string absolute =
                LocalDifference(ShownLevel(point, true), ShownLevel(point, false));
            if (QTableWidgetItem* item = table_->item(index, 3)) {
                item->setText(item->text() + " !");
                item->setBackground(QColor(255, 200, 200));
                item->setToolTip(QString::fromStdString(
                    "Left " + QString::fromUtf8("\u2212").toStdString() + " right " + absolute +
                    " dB: beyond the balance limit of " + limitText + " dB"));
            }
        }
        balanceText = balance.Failing.empty()
                          ? "every point within " + limitText + " dB"
                          : IntToStr(static_cast<std::int32_t>(balance.Failing.size())) + " of " +
                                IntToStr(static_cast<std::int32_t>(points.size())) +
                                " points beyond " + limitText + " dB (marked !)";
    }
    balanceLabel_->setText(QString::fromStdString(balanceText));

    std::string notes;
    for (const std::string& note : result_.Notes) {
        notes += (notes.empty() ? "" : "\n") + note;
    }
    notesLabel_->setText(QString::fromStdString(notes));
    notesLabel_->setVisible(!notes.empty());

    exportCsvButton_->setEnabled(!points.empty());
    savePictureButton_->setEnabled(!points.empty());
}

std::optional<std::string> ResponseWindow::AskSavePath(const std::string& filter,
                                                       const std::string& name,
                                                       const std::string& suffix) {
    FileDialogRequest request;
    request.filter = filter;
    request.startPath = lastFolder_ + "/" + name;
    request.defaultSuffix = suffix;
    // The dialogs belong to this window: they must not bring the main window up over it.
    const std::optional<std::string> chosen = dialogs_.SaveFileName(request, this);
    if (!chosen) {
        return std::nullopt;
    }
    const std::string path = WithDefaultSuffix(*chosen, suffix);
    if (FileExists(path) && !dialogs_.AskOkCancel("File " + path + " exists. Overwrite?", "Confirm",
                                                  BoxIcon::Question, this)) {
        return std::nullopt;
    }
    lastFolder_ = QFileInfo(QString::fromStdString(path)).absolutePath().toStdString();
    return path;
}

void ResponseWindow::ExportCsvClick() {
    if (result_.Points.empty()) {
        return;
    }
    if (const auto path =
            AskSavePath("CSV files (*.csv)", DatedFileName("response", "csv"), "csv")) {
        const bool described = !SourceTitle(result_.Source).empty();
        WriteWholeFile(*path, described ? ResponseCsv(result_.Points, result_.Source)
                                        : ResponseCsv(result_.Points));
    }
}

void ResponseWindow::SavePictureClick() {
    if (result_.Points.empty()) {
        return;
    }
    if (const auto path = AskSavePath("PNG picture (*.png);;SVG picture (*.svg)",
                                      DatedFileName("response", "png"), "png")) {
        ResponseChartView view;
        view.Relative = Relative();
        view.Thd = ThdPlot() && std::any_of(result_.Points.begin(), result_.Points.end(),
                                            [](const ResponsePoint& p) { return p.Analysed; });
        view.Title = ResultTitle("Frequency response", result_.Source);
        view.Subtitle = SourceTitle(result_.Source);
        view.Subtitle2 = SourceSubtitle(result_.Source);
        SaveResponsePicture(result_.Points, view, *path, PictureFormatFor(*path));
    }
}

void ResponseWindow::MeasureAgainClick() {
    if (measureAgain_) {
        measureAgain_();
    }
}

} // namespace sonivel
