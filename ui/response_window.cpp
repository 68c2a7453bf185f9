/*
 * Shows measured responses as a chart, a table and notes, and keeps a session's runs so they can
 * be compared, renamed, hidden, deleted and exported. runs_ holds the runs, and result_ is a copy
 * of the one at current_, which feeds the table and the single-run exports. Changes to the runs or
 * references update these members and then call ShowView, which redraws the chart through
 * FillChart, the lists through ShowRuns and then the rest. While ShowRuns rewrites the lists,
 * showingRuns_ is set so that the signals this raises are not taken for the user's choices.
 * Exports get their path from AskSavePath and write through WriteWholeFile or SaveChartPicture.
 */
#include "ui/response_window.hpp"

#include "core/box_texts.hpp"
#include "measure/csv.hpp"
#include "measure/wav.hpp"
#include "platform/conversions.hpp"
#include "platform/output_file.hpp"
#include "ui/error_guard.hpp"
#include "ui/response_chart.hpp"

#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineSeries>
#include <QListWidget>
#include <QPushButton>
#include <QSaveFile>
#include <QShortcut>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>

namespace sonivel {

namespace {

constexpr int kTableColumns = 4;
// The columns that follow for points with the tone analysis.
const QStringList& AnalysisColumns() {
    // The order must match the values array in ShowView, and the length decides how many columns
    // the table gains.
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
    // 1000 prints as "1000.0" and loses its last two characters. The test is on the rounded text,
    // so 20.04 also becomes a plain "20", without the played frequency.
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

// The item has no owner until it is handed to the table with setItem. Leaving out the editable
// flag makes the cell read-only while still selectable.
QTableWidgetItem* Cell(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

bool FileExists(const std::string& path) {
    // With an error code this overload does not throw; a path that cannot be examined counts as
    // not existing.
    std::error_code ignored;
    return std::filesystem::exists(path, ignored);
}

} // namespace

std::string DatedFileName(const std::string& stem, const std::string& extension) {
    // Local time to the minute, so two exports within the same minute propose the same name and
    // the second one meets AskSavePath's overwrite question.
    const QString stamp = QDateTime::currentDateTime().toString("yyyy-MM-dd-HHmm");
    return stem + "-" + stamp.toStdString() + "." + extension;
}

void WriteWholeFile(const std::string& path, const std::string& text) {
    // A non-zero result is read as an errno value and turned into an exception. The click handlers
    // that reach this run inside RunGuarded, so they need no error branch of their own.
    if (const int error = WriteOutputFile(path, text); error != 0) {
        throw std::runtime_error("Cannot write " + path + ": " + std::strerror(error));
    }
}

// Builds the widgets first, connects the signals next and calls ShowView last, since ShowView
// touches nearly all the widgets. The dialogs are held by reference and must outlive the window;
// measureAgain may be empty, which MeasureAgainClick checks.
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
    // Which measured frequency the relative view puts at 0 dB.
    referenceHzBox_ = new QComboBox(this);
    referenceHzBox_->setObjectName("referenceHzBox");
    referenceHzBox_->setToolTip("The frequency the relative view puts at 0 dB");
    thdBox_ = new QCheckBox("Plot THD", this);
    thdBox_->setObjectName("thdBox");
    viewRow->addWidget(relativeBox_);
    viewRow->addWidget(referenceHzBox_);
    viewRow->addWidget(referenceLabel_, 1);
    viewRow->addWidget(thdBox_);
    viewBox_ = new QComboBox(this);
    viewBox_->setObjectName("viewBox");
    // The order is a contract: index 0 is the magnitude in FillChart, 1 and 2 are phase and
    // impulse in PlotExtraView, and kTitles in SavePictureClick lists its titles in the same
    // order.
    viewBox_->addItems({"Magnitude", "Phase", "Impulse response", "THD"});
    viewBox_->setToolTip("What the plot shows");
    viewRow->addWidget(viewBox_);
    layout->addLayout(viewRow);
    viewNoteLabel_ = new QLabel(this);
    viewNoteLabel_->setObjectName("viewNoteLabel");
    viewNoteLabel_->setVisible(false);
    layout->addWidget(viewNoteLabel_);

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
    // Set before the value, because the spin box clamps a value to the range it has at that
    // moment.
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
    // ShowView writes the headers again only when the column count changes, so a first result
    // without tone analysis relies on these labels.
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

    // The session's runs: a check shows or hides each, a double click renames it.
    auto* runsRow = new QHBoxLayout;
    runList_ = new QListWidget(this);
    runList_->setObjectName("runList");
    runList_->setMaximumHeight(90);
    runList_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    runsRow->addWidget(runList_, 1);
    auto* runButtons = new QVBoxLayout;
    referenceRunBox_ = new QComboBox(this);
    referenceRunBox_->setObjectName("referenceRunBox");
    deleteRunButton_ = new QPushButton("Delete Run", this);
    deleteRunButton_->setObjectName("deleteRunButton");
    exportAllButton_ = new QPushButton("Export All...", this);
    exportAllButton_->setObjectName("exportAllButton");
    runButtons->addWidget(referenceRunBox_);
    runButtons->addWidget(deleteRunButton_);
    runButtons->addWidget(exportAllButton_);
    runsRow->addLayout(runButtons);
    layout->addLayout(runsRow);

    auto* buttons = new QHBoxLayout;
    exportCsvButton_ = new QPushButton("Export CSV...", this);
    savePictureButton_ = new QPushButton("Save Picture...", this);
    measureAgainButton_ = new QPushButton("Measure Again", this);
    exportImpulseButton_ = new QPushButton("Export Impulse Response...", this);
    exportImpulseButton_->setObjectName("exportImpulseButton");
    exportImpulseButton_->setToolTip(
        "The sweep run's impulse responses, left and right, as a 32-bit float WAV file");
    exportCsvButton_->setObjectName("exportCsvButton");
    savePictureButton_->setObjectName("savePictureButton");
    measureAgainButton_->setObjectName("measureAgainButton");
    buttons->addWidget(exportCsvButton_);
    buttons->addWidget(savePictureButton_);
    buttons->addWidget(exportImpulseButton_);
    buttons->addStretch(1);
    buttons->addWidget(measureAgainButton_);
    layout->addLayout(buttons);

    // Connected only now, so filling the boxes above, which already moves the view box from no
    // entry to its first, does not call ShowView on a half-built window.
    connect(relativeBox_, &QCheckBox::toggled, this,
            [this] { RunGuarded([this] { ShowView(); }); });
    connect(thdBox_, &QCheckBox::toggled, this, [this] { RunGuarded([this] { ShowView(); }); });
    connect(viewBox_, &QComboBox::currentIndexChanged, this,
            [this] { RunGuarded([this] { ShowView(); }); });
    connect(runList_, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        // ShowRuns sets each item's text and check, and both raise this signal. Without the test a
        // redraw would start another redraw.
        if (showingRuns_) {
            return;
        }
        // Row, check and name are copied out before anything runs, because the redraw below
        // rewrites the items, this one included.
        const int row = runList_->row(item);
        const bool shown = item->checkState() == Qt::Checked;
        const std::string name = item->text().toStdString();
        RunGuarded([this, row, shown, name] {
            if (row >= 0 && static_cast<std::size_t>(row) < runs_.size()) {
                runs_[static_cast<std::size_t>(row)].Shown = shown;
            }
            // The signal does not tell a tick from an edited name, so both are stored here.
            // RenameRun redraws even when the name is unchanged, which also puts a new tick into
            // effect.
            RenameRun(row, name);
        });
    });
    connect(runList_, &QListWidget::currentRowChanged, this, [this](int row) {
        if (!showingRuns_) {
            RunGuarded([this, row] { SelectRun(row); });
        }
    });
    connect(referenceHzBox_, &QComboBox::currentIndexChanged, this, [this](int index) {
        // An emptied box or a cleared selection reports -1, which has no frequency to read.
        if (!showingRuns_ && index >= 0) {
            const double hz = referenceHzBox_->itemData(index).toDouble();
            RunGuarded([this, hz] { SetReferenceFrequency(hz); });
        }
    });
    connect(referenceRunBox_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (!showingRuns_) {
            // Entry 0 is "No reference run", so entry 3 stands for run 2, and entry 0 gives -1,
            // which clears the reference.
            RunGuarded([this, index] { SetReferenceRun(index - 1); });
        }
    });
    connect(deleteRunButton_, &QPushButton::clicked, this,
            [this] { RunGuarded([this] { DeleteRun(current_); }); });
    connect(exportAllButton_, &QPushButton::clicked, this,
            [this] { RunGuarded([this] { ExportAllClick(); }); });
    connect(balanceBox_, &QCheckBox::toggled, this, [this] { RunGuarded([this] { ShowView(); }); });
    connect(balanceLimit_, &QDoubleSpinBox::valueChanged, this,
            [this] { RunGuarded([this] { ShowView(); }); });
    connect(exportCsvButton_, &QPushButton::clicked, this,
            [this] { RunGuarded([this] { ExportCsvClick(); }); });
    connect(savePictureButton_, &QPushButton::clicked, this,
            [this] { RunGuarded([this] { SavePictureClick(); }); });
    connect(exportImpulseButton_, &QPushButton::clicked, this,
            [this] { RunGuarded([this] { ExportImpulseClick(); }); });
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
    // The chart's light or dark look comes from the palette, so a palette change needs a redraw.
    // The button test holds this back while the constructor has not made that button yet.
    if (event->type() == QEvent::PaletteChange && measureAgainButton_ != nullptr) {
        RunGuarded([this] { ShowView(); });
    }
}

// Replaces the current run's result and keeps its name, tick and colour; with no runs it makes the
// first one. When runs_ is not empty, current_ must be a valid index.
void ResponseWindow::SetResult(ResponseResult result) {
    result_ = std::move(result);
    if (runs_.empty()) {
        // A braced list is evaluated left to right, so the count is raised before the colour is
        // taken: the first run is "Run 1" with colour 0.
        runs_.push_back({"Run " + IntToStr(++runsMade_), true, result_, runsMade_ - 1});
        current_ = 0;
    } else {
        runs_[static_cast<std::size_t>(current_)].Result = result_;
    }
    ShowView();
}

void ResponseWindow::AddRun(ResponseResult result) {
    // runsMade_ counts the runs ever made, not those still listed: after three runs and one
    // deletion the next is "Run 4" with colour 3, so neither a name nor a colour index is handed
    // out twice.
    ++runsMade_;
    runs_.push_back({"Run " + IntToStr(runsMade_), true, std::move(result), runsMade_ - 1});
    SelectRun(static_cast<std::int32_t>(runs_.size()) - 1);
}

// Makes a run current by copying its result into result_. An index out of range, such as the -1 an
// empty list reports, changes nothing.
void ResponseWindow::SelectRun(std::int32_t index) {
    if (index < 0 || static_cast<std::size_t>(index) >= runs_.size()) {
        return;
    }
    current_ = index;
    result_ = runs_[static_cast<std::size_t>(index)].Result;
    ShowView();
}

void ResponseWindow::SetRunShown(std::int32_t index, bool shown) {
    // An unchanged state returns early too, which spares a full redraw.
    if (index < 0 || static_cast<std::size_t>(index) >= runs_.size() ||
        runs_[static_cast<std::size_t>(index)].Shown == shown) {
        return;
    }
    runs_[static_cast<std::size_t>(index)].Shown = shown;
    ShowView();
}

void ResponseWindow::RenameRun(std::int32_t index, const std::string& name) {
    if (index < 0 || static_cast<std::size_t>(index) >= runs_.size()) {
        return;
    }
    // A blank name keeps the old one: every curve stays named.
    const QString trimmed = QString::fromStdString(name).trimmed();
    SessionRun& run = runs_[static_cast<std::size_t>(index)];
    if (!trimmed.isEmpty() && trimmed.toStdString() != run.Name) {
        run.Name = trimmed.toStdString();
    }
    // Redraws even when the name was refused or trimmed: the list item still shows what was typed,
    // and ShowRuns writes the stored name back over it.
    ShowView();
}

void ResponseWindow::DeleteRun(std::int32_t index) {
    if (index < 0 || static_cast<std::size_t>(index) >= runs_.size()) {
        return;
    }
    runs_.erase(runs_.begin() + index);
    // Removing a run shifts the later ones down by one. With the reference at 2, deleting run 0
    // moves it to 1, and deleting run 2 itself leaves no reference.
    if (referenceRun_ == index) {
        referenceRun_ = -1;
    } else if (referenceRun_ > index) {
        --referenceRun_;
    }
    if (runs_.empty()) {
        current_ = -1;
        result_ = ResponseResult{};
    } else {
        // The index stays where it was, so after deleting the current run the following one takes
        // its place, or the new last one if it stood at the end.
        current_ = std::min<std::int32_t>(current_, static_cast<std::int32_t>(runs_.size()) - 1);
        result_ = runs_[static_cast<std::size_t>(current_)].Result;
    }
    ShowView();
}

void ResponseWindow::SetReferenceRun(std::int32_t index) {
    // An index out of range means no reference, stored as -1. The plotting code tests only for a
    // negative value before it indexes runs_, so nothing else may be stored here.
    referenceRun_ = index >= 0 && static_cast<std::size_t>(index) < runs_.size() ? index : -1;
    ShowView();
}

void ResponseWindow::SetReferenceFrequency(double hz) {
    // Zero, a negative value and NaN all fail the comparison and fall back to the default
    // reference.
    referenceHz_ = hz > 0.0 ? hz : kReferenceFrequency;
    ShowView();
}

// Refers the points to the chosen frequency. When the view is not relative, the chosen frequency
// was not measured in these points, or it is the default one, ShownPoints decides instead, so a
// run lacking the chosen frequency still gets a curve.
std::vector<ResponsePoint> ResponseWindow::RelativePoints(const std::vector<ResponsePoint>& points,
                                                          bool relative) const {
    const std::int32_t at = FindPoint(points, referenceHz_);
    if (!relative || at < 0 || referenceHz_ == kReferenceFrequency) {
        return ShownPoints(points, relative);
    }
    return RelativeTo(points, points[static_cast<std::size_t>(at)]);
}

// Applies the two references in turn: first the 0 dB frequency within the run, then the reference
// run point by point. The reference run itself goes through the same steps, each of its points
// being referred to itself.
std::vector<ResponsePoint> ResponseWindow::PlottedPoints(const SessionRun& run,
                                                         bool relative) const {
    std::vector<ResponsePoint> points = RelativePoints(run.Result.Points, relative);
    if (referenceRun_ < 0) {
        return points;
    }
    // Gets the same relative setting as the run, so that both sides of the comparison are on the
    // same footing.
    const std::vector<ResponsePoint> reference =
        RelativePoints(runs_[static_cast<std::size_t>(referenceRun_)].Result.Points, relative);
    std::vector<ResponsePoint> kept;
    for (const ResponsePoint& point : points) {
        const std::int32_t at = FindPoint(reference, point.Nominal);
        // A frequency the reference run did not measure has nothing to be compared with and drops
        // out of the curve.
        if (at < 0) {
            continue;
        }
        // RelativeTo takes a list and a single reference, and here each point has its own, so the
        // points go through one at a time.
        const std::vector<ResponsePoint> one =
            RelativeTo({point}, reference[static_cast<std::size_t>(at)]);
        kept.push_back(one.front());
    }
    return kept;
}

void ResponseWindow::PlotRuns(QChart& chart, const ResponseChartView& view) const {
    // The axes from every shown run's points together; then one pair of lines per run, in the
    // run's colour.
    std::vector<ResponsePoint> all;
    std::vector<std::vector<ResponsePoint>> plotted;
    for (const SessionRun& run : runs_) {
        // A hidden run still adds an empty entry, which keeps plotted and runs_ on the same index.
        // THD is plotted without the relative step.
        plotted.push_back(run.Shown ? PlottedPoints(run, view.Relative && !view.Thd)
                                    : std::vector<ResponsePoint>{});
        all.insert(all.end(), plotted.back().begin(), plotted.back().end());
    }
    ResponseChartView whole = view;
    whole.Relative = false; // each run is made relative on its own
    // Called for the axes and titles it sets up from all the points. The series it draws are
    // removed right after, and the axes stay for the lines added below.
    FillResponseChart(chart, all, whole);
    chart.removeAllSeries();
    const QList<QAbstractAxis*> axes = chart.axes();
    for (std::size_t r = 0; r < runs_.size(); ++r) {
        if (!runs_[r].Shown) {
            continue;
        }
        std::vector<ResponsePoint> sorted = plotted[r];
        // The lines are drawn in the order of their points, so they must run by frequency. The
        // stable sort leaves repeated frequencies in the order they were measured.
        std::stable_sort(
            sorted.begin(), sorted.end(),
            [](const ResponsePoint& a, const ResponsePoint& b) { return a.Nominal < b.Nominal; });
        const bool single = runs_.size() == 1;
        for (const bool isLeft : {true, false}) {
            auto* series = new QLineSeries;
            // One run keeps the plain names and the channels' colours.
            series->setName(single ? QString(isLeft ? "Left" : "Right")
                                   : QString::fromStdString(runs_[r].Name) +
                                         (isLeft ? ": Left" : ": Right"));
            for (const ResponsePoint& point : sorted) {
                // Written as a negated comparison so that NaN is dropped along with zero and
                // negative frequencies.
                if (!(point.Nominal > 0.0) || (view.Thd && !point.Analysed)) {
                    continue;
                }
                series->append(point.Nominal,
                               view.Thd ? ThdDb(point, isLeft) : ShownLevel(point, isLeft));
            }
            series->setPen(RunPen(single ? -1 : runs_[r].Colour, isLeft,
                                  static_cast<std::int32_t>(r) == current_, view.Dark));
            series->setPointsVisible(true);
            // The series must be in the chart before an axis can be attached to it. From here on
            // the chart owns it.
            chart.addSeries(series);
            for (QAbstractAxis* axis : axes) {
                series->attachAxis(axis);
            }
        }
    }
}

namespace {

// A wrapped phase difference, in (-180, 180].
double WrappedDegrees(double degrees) {
    // fmod keeps the sign, so one correction is enough: 350 becomes -10, -190 becomes 170, and
    // -180 becomes 180, the end of the range that is kept.
    double wrapped = std::fmod(degrees, 360.0);
    if (wrapped > 180.0) {
        wrapped -= 360.0;
    } else if (wrapped <= -180.0) {
        wrapped += 360.0;
    }
    return wrapped;
}

// A phase curve's value at `hz` (its points in the order of frequency), between two points
// interpolated on the logarithmic frequency scale along the shorter way round; nothing
// outside the curve.
std::optional<ChannelPoint> PhaseAt(const std::vector<ChannelPoint>& curve, double hz) {
    // Finds the first point at or above hz by binary search, which is why the curve has to be
    // sorted. An exact hit is returned as it is, and a frequency past the last point has no value.
    const auto above = std::lower_bound(curve.begin(), curve.end(), hz,
                                        [](const ChannelPoint& p, double x) { return p.X < x; });
    if (above == curve.end()) {
        return std::nullopt;
    }
    if (above->X == hz) {
        return *above;
    }
    // Below the first point there is nothing to interpolate from, and the logarithms further down
    // need positive frequencies.
    if (above == curve.begin() || !(hz > 0.0) || !(above->X > 0.0)) {
        return std::nullopt;
    }
    const ChannelPoint& below = *(above - 1);
    if (!(below.X > 0.0)) {
        return std::nullopt;
    }
    // For 200 Hz between 100 and 400 Hz, t is 0.5. From 170 to -170 degrees the short way is +20,
    // giving 180 and not the 0 of a plain average. The sum can leave the wrapped range, so the
    // caller wraps the difference it forms.
    const double t = std::log(hz / below.X) / std::log(above->X / below.X);
    return ChannelPoint{hz, below.Left + t * WrappedDegrees(above->Left - below.Left),
                        below.Right + t * WrappedDegrees(above->Right - below.Right)};
}

// A run's THD curve: a sweep's, or a stepped run's analysed points.
std::vector<ChannelPoint> ThdCurveOf(const ResponseResult& result, bool& stepped) {
    // Set for any result without a THD curve, an empty one included. The caller uses it as the
    // curve's Markers flag.
    stepped = result.ThdCurve.empty();
    if (!stepped) {
        return result.ThdCurve;
    }
    std::vector<ChannelPoint> curve;
    for (const ResponsePoint& point : result.Points) {
        if (point.Analysed && point.Nominal > 0.0) {
            curve.push_back({point.Nominal, ThdDb(point, true), ThdDb(point, false)});
        }
    }
    return curve;
}

} // namespace

// Draws the phase, impulse or THD view and returns the remarks to show under the chart, one per
// line. FillChart calls it for indexes above 0, so whatever is neither 1 nor 2 is the THD view.
std::string ResponseWindow::PlotExtraView(QChart& chart, const ResponseChartView& view) const {
    const int chosen = viewBox_->currentIndex();
    const CurveKind kind =
        chosen == 1 ? CurveKind::Phase : (chosen == 2 ? CurveKind::Impulse : CurveKind::Thd);
    // Returns a copy, so the phase reference below can replace a curve's points without touching
    // the stored runs. The flag starts false, and only the THD branch can raise it.
    const auto curveOf = [kind](const ResponseResult& result, bool& markers) {
        markers = false;
        switch (kind) {
        case CurveKind::Phase:
            return result.Phase;
        case CurveKind::Impulse:
            return result.Impulse;
        case CurveKind::Thd:
            break;
        }
        return ThdCurveOf(result, markers);
    };

    // Which runs: every shown one; a window of one run shows it as the magnitude does.
    std::vector<RunCurve> curves;
    // Also true with no runs, when result_ is empty. In this case the run's tick is not looked at
    // and the curve gets no name.
    const bool single = runs_.size() <= 1;
    if (single) {
        RunCurve curve;
        curve.Points = curveOf(result_, curve.Markers);
        curve.Current = true;
        curves.push_back(std::move(curve));
    }
    for (std::size_t r = 0; !single && r < runs_.size(); ++r) {
        if (!runs_[r].Shown) {
            continue;
        }
        RunCurve curve;
        curve.Points = curveOf(runs_[r].Result, curve.Markers);
        curve.Name = runs_[r].Name;
        curve.Colour = runs_[r].Colour;
        curve.Current = static_cast<std::int32_t>(r) == current_;
        curves.push_back(std::move(curve));
    }

    bool markers = false;
    std::vector<std::string> notes;
    // Looks at the current run alone: the note can appear while other shown runs still have curves
    // in the chart.
    if (curveOf(result_, markers).empty()) {
        notes.push_back(viewBox_->currentText().toStdString() + " not available for this run");
    }
    // Takes over just the look and the titles. Relative and Thd keep their defaults, since both
    // concern the magnitude view.
    ResponseChartView plain;
    plain.Dark = view.Dark;
    plain.Title = view.Title;
    plain.Subtitle = view.Subtitle;
    plain.Subtitle2 = view.Subtitle2;
    const bool referred = referenceRun_ >= 0 || Relative();
    if (kind == CurveKind::Phase && referenceRun_ >= 0) {
        // The phase re a run: each run's minus the reference's at the same frequency.
        const SessionRun& reference = runs_[static_cast<std::size_t>(referenceRun_)];
        std::vector<ChannelPoint> base = reference.Result.Phase;
        // Sorts a copy, because PhaseAt searches by frequency and the stored run is to keep its
        // own order.
        std::stable_sort(base.begin(), base.end(),
                         [](const ChannelPoint& a, const ChannelPoint& b) { return a.X < b.X; });
        // Without a reference phase the curves stay as they are, and the note says so, since the
        // user did choose a reference.
        if (base.empty()) {
            notes.push_back(reference.Name + " has no phase: the phase is shown absolute");
        } else {
            for (RunCurve& curve : curves) {
                std::vector<ChannelPoint> difference;
                for (const ChannelPoint& point : curve.Points) {
                    // Points outside the reference's frequency range have no counterpart and are
                    // left out. The difference is wrapped again: 170 minus -170 is 340, shown as
                    // -20.
                    if (const std::optional<ChannelPoint> at = PhaseAt(base, point.X)) {
                        difference.push_back({point.X, WrappedDegrees(point.Left - at->Left),
                                              WrappedDegrees(point.Right - at->Right)});
                    }
                }
                curve.Points = std::move(difference);
            }
            plain.ValueTitle = "Phase re " + reference.Name + " (" +
                               QString::fromUtf8("\u00b0").toStdString() + ")";
        }
    } else if (kind == CurveKind::Phase && referred) {
        notes.push_back("The phase is shown absolute: the 0 dB frequency refers the levels only");
    } else if (kind == CurveKind::Thd && referred) {
        notes.push_back("THD is shown absolute: a reference applies to the levels only");
    } else if (kind == CurveKind::Impulse && referred) {
        notes.push_back("Impulse responses are shown as measured: a reference applies to the "
                        "levels only");
    }
    FillCurvesChart(chart, curves, kind, plain);
    std::string note;
    for (const std::string& line : notes) {
        note += (note.empty() ? "" : "\n") + line;
    }
    return note;
}

// Chooses how to draw the current view into any chart, so the window and the saved picture go
// through the same code. The return value is a remark for the user and is empty for the magnitude.
std::string ResponseWindow::FillChart(QChart& chart, const ResponseChartView& view) const {
    const std::vector<ResponsePoint>& points = result_.Points;
    if (viewBox_->currentIndex() > 0) {
        return PlotExtraView(chart, view);
    }
    // FillResponseChart is given neither the runs nor the chosen 0 dB frequency. Several runs, a
    // reference run or a measured frequency other than the default therefore go through PlotRuns,
    // which applies them.
    if (runs_.size() > 1 || referenceRun_ >= 0 ||
        (view.Relative && referenceHz_ != kReferenceFrequency &&
         FindPoint(points, referenceHz_) >= 0)) {
        PlotRuns(chart, view);
    } else {
        FillResponseChart(chart, points, view);
    }
    return {};
}

void ResponseWindow::ShowRuns() {
    // Stays set until the last list is filled, since the calls in between raise the signals the
    // constructor connected.
    showingRuns_ = true;
    // The items are updated in place: this runs inside the list's own signals too.
    while (runList_->count() > static_cast<int>(runs_.size())) {
        // takeItem hands the item over to the caller, so it has to be deleted here.
        delete runList_->takeItem(runList_->count() - 1);
    }
    while (runList_->count() < static_cast<int>(runs_.size())) {
        // Constructing the item with the list as parent also appends it, which is what ends this
        // loop.
        auto* item = new QListWidgetItem(runList_);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable |
                       Qt::ItemIsEditable);
    }
    for (std::size_t i = 0; i < runs_.size(); ++i) {
        QListWidgetItem* item = runList_->item(static_cast<int>(i));
        item->setText(QString::fromStdString(runs_[i].Name));
        item->setCheckState(runs_[i].Shown ? Qt::Checked : Qt::Unchecked);
    }
    runList_->setCurrentRow(current_);
    referenceRunBox_->clear();
    referenceRunBox_->addItem("No reference run");
    for (const SessionRun& run : runs_) {
        referenceRunBox_->addItem(QString::fromStdString("Relative to " + run.Name));
    }
    // Shifted by one for the "No reference run" entry, so -1 selects entry 0. The connected
    // handler undoes the same shift.
    referenceRunBox_->setCurrentIndex(referenceRun_ + 1);
    // The shown run's frequencies, low to high; the chosen one stays chosen.
    std::vector<double> frequencies;
    for (const ResponsePoint& point : result_.Points) {
        frequencies.push_back(point.Nominal);
    }
    std::sort(frequencies.begin(), frequencies.end());
    // unique removes only neighbouring equals, hence the sort before it. A frequency measured
    // twice gets one entry.
    frequencies.erase(std::unique(frequencies.begin(), frequencies.end()), frequencies.end());
    referenceHzBox_->clear();
    for (const double hz : frequencies) {
        ResponsePoint point;
        point.Nominal = hz;
        point.Frequency = PlayedFrequency(hz);
        // The exact frequency is stored with the entry, because the handler reads that and not the
        // rounded text.
        referenceHzBox_->addItem(FrequencyCell(point) + " Hz", hz);
        // An exact comparison is enough for a frequency picked from this box, as it is the same
        // stored double.
        if (hz == referenceHz_) {
            referenceHzBox_->setCurrentIndex(referenceHzBox_->count() - 1);
        }
    }
    if (FindPoint(result_.Points, referenceHz_) < 0) {
        // The box selects its first entry by itself when it is filled. That would name a frequency
        // nobody chose, so the selection is cleared when the chosen one is not among the run's
        // points.
        referenceHzBox_->setCurrentIndex(-1);
    }
    referenceHzBox_->setEnabled(Relative() && !frequencies.empty());
    deleteRunButton_->setEnabled(current_ >= 0);
    // Hidden runs count as well, because AllRunsCsv writes them too.
    exportAllButton_->setEnabled(std::any_of(runs_.begin(), runs_.end(), [](const SessionRun& run) {
        return !run.Result.Points.empty();
    }));
    showingRuns_ = false;
}

bool ResponseWindow::Relative() const {
    return relativeBox_->isChecked();
}

void ResponseWindow::SetRelative(bool relative) {
    // Setting the state the box already has raises no signal, so nothing is redrawn then.
    relativeBox_->setChecked(relative); // toggled redraws
}

bool ResponseWindow::ThdPlot() const {
    return thdBox_->isChecked();
}

void ResponseWindow::SetThdPlot(bool thd) {
    thdBox_->setChecked(thd); // toggled redraws
}

// Rebuilds the whole window from result_, runs_ and the state of the boxes, so handlers only
// change state and call this. The balance part has to follow the table part, as it marks cells
// made there.
void ResponseWindow::ShowView() {
    const std::vector<ResponsePoint>& points = result_.Points;
    const bool relative = Relative();
    const bool analysed = std::any_of(points.begin(), points.end(),
                                      [](const ResponsePoint& p) { return p.Analysed; });
    ResponseChartView view;
    view.Relative = relative;
    // The box may stay ticked for a run without tone analysis; the plot then falls back to levels,
    // and the tick works again with the next analysed run.
    view.Thd = analysed && ThdPlot();
    // The chart follows the desktop's palette; saved pictures stay light.
    view.Dark = palette().color(QPalette::Window).lightness() < 128;
    const std::string viewNote = FillChart(*chart_, view);
    viewNoteLabel_->setText(QString::fromStdString(viewNote));
    viewNoteLabel_->setVisible(!viewNote.empty());
    ShowRuns();
    thdBox_->setEnabled(analysed);

    // The box says "Relative to 1 kHz"; the label only names another reference point.
    const std::int32_t reference = ReferencePoint(points);
    std::string referenceNote;
    if (reference >= 0 && FindPoint(points, kReferenceFrequency) < 0) {
        referenceNote = "1000 Hz not measured: relative to " +
                        FrequencyCell(points[static_cast<std::size_t>(reference)]).toStdString() +
                        " Hz";
    }
    // A chosen frequency replaces the note above when this run measured it. Otherwise that note
    // stays, matching RelativePoints, which falls back to ShownPoints in the same case.
    if (referenceHz_ != kReferenceFrequency) {
        const std::int32_t chosen = FindPoint(points, referenceHz_);
        referenceNote =
            chosen >= 0
                ? "0 dB at " +
                      FrequencyCell(points[static_cast<std::size_t>(chosen)]).toStdString() + " Hz"
                : referenceNote;
    }
    referenceLabel_->setText(QString::fromStdString(relative ? referenceNote : ""));
    relativeBox_->setEnabled(!points.empty());

    const char separator = DecimalSeparator();
    std::string summary = analysed ? "Selective levels of the played frequency (a full-scale "
                                     "sine reads 0 dB; RMS, THD, THD+N and noise beside them"
                                   : "RMS levels (a full-scale sine reads 0 dB";
    // Both openings above leave a parenthesis open, and it is closed here.
    summary += "; the CSV also holds the peaks)";
    // Without a sample rate the measuring conditions are left out. The test also protects the
    // division below: 2400 frames at 48000 Hz give 50.0 ms.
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

    // The table refers to the 0 dB frequency but not to the reference run, which affects the chart
    // alone.
    const std::vector<ResponsePoint> shown = RelativePoints(points, relative);
    const int columns = kTableColumns + (analysed ? static_cast<int>(AnalysisColumns().size()) : 0);
    // There are two layouts, with and without the analysis columns, and they differ in width. An
    // unchanged count therefore means the labels are still right.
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
                // The RMS levels are filled in for any point, while distortion and noise need its
                // analysis. The empty cell matters too: it replaces whatever an earlier run left
                // in that place.
                table_->setItem(row, kTableColumns + c,
                                rms || has ? text(values[c], percent ? 4 : 2) : Cell(""));
            }
        }
        // Done after the row's cells exist, because the tooltip belongs to the items.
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
        // Judges points and not the relative levels in shown, so switching the view does not
        // change which points fail.
        const double limit = balanceLimit_->value();
        const BalanceResult balance =
            CheckBalance(points, limit, analysed ? LevelKind::Selective : LevelKind::Rms);
        const std::string limitText = DbText(limit, separator);
        // The index is one into points but is used as a table row. This holds as long as
        // RelativePoints keeps the number and the order of the points.
        for (const std::int32_t index : balance.Failing) {
            const auto& point = points[static_cast<std::size_t>(index)];
            // The cell may show a relative difference that looks well inside the limit, so the
            // tooltip gives the absolute one that was judged.
            const std::string absolute =
                LocalDifference(ShownLevel(point, true), ShownLevel(point, false));
            if (QTableWidgetItem* item = table_->item(index, 3)) {
                item->setText(item->text() + " !");
                item->setBackground(QColor(255, 200, 200));
                // Takes the place of the point's own note in this one cell; the row's other cells
                // still carry it.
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
    // The same two conditions ExportImpulseClick tests, so the button is enabled just when a click
    // has something to write.
    exportImpulseButton_->setEnabled(!result_.ImpulseLeft.empty() && result_.SampleRate > 0);
}

// Asks for a path to save to and returns nothing when the user cancels either the dialog or the
// overwrite question, so callers write only when they get a path.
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
    // The suffix may change the name after the dialog has closed, so the check for an existing
    // file is made here, on the final path.
    const std::string path = WithDefaultSuffix(*chosen, suffix);
    if (FileExists(path) &&
        !dialogs_.AskOkCancel(box_texts::kOverwriteStart + path + box_texts::kOverwriteEnd,
                              box_texts::kConfirmCaption, BoxIcon::Question, this)) {
        return std::nullopt;
    }
    // Remembered only once the path is settled; a cancelled dialog leaves the next one starting in
    // the old folder.
    lastFolder_ = QFileInfo(QString::fromStdString(path)).absolutePath().toStdString();
    return path;
}

void ResponseWindow::ExportCsvClick() {
    // The button is disabled in this state too, but the handler does not depend on that.
    if (result_.Points.empty()) {
        return;
    }
    if (const auto path =
            AskSavePath("CSV files (*.csv)", DatedFileName("response", "csv"), "csv")) {
        WriteWholeFile(*path, RunCsv(result_));
    }
}

namespace {

bool AnyAnalysed(const std::vector<ResponsePoint>& points) {
    return std::any_of(points.begin(), points.end(),
                       [](const ResponsePoint& p) { return p.Analysed; });
}

// A point's phase and THD as the CSV gives them: a sweep run's own, or a stepped point's THD
// from its analysis.
PointCurves CurvesAt(const ResponseResult& result, std::size_t index) {
    // The curves are parallel to Points when a sweep filled them. Past their end the point's own
    // analysis supplies the THD, and the phase fields keep their defaults.
    if (index < result.CurvesAtPoints.size()) {
        return result.CurvesAtPoints[index];
    }
    PointCurves curves;
    const ResponsePoint& point = result.Points[index];
    if (point.Analysed) {
        curves.ThdLeftDb = ThdDb(point, true);
        curves.ThdRightDb = ThdDb(point, false);
    }
    return curves;
}

// A point's row: ResponseCsv's fields, then the phase and THD when asked.
std::vector<std::string> RowFields(const ResponseResult& result, std::size_t index, bool analysis,
                                   bool curves) {
    // Both flags are decided for the whole file and not per run, so each row comes out in the
    // layout HeaderFields announced.
    std::vector<std::string> fields = ResponseCsvFields(result.Points[index], analysis);
    if (curves) {
        const std::vector<std::string> more = CurvesFields(CurvesAt(result, index));
        fields.insert(fields.end(), more.begin(), more.end());
    }
    return fields;
}

std::vector<std::string> HeaderFields(bool analysis, bool curves) {
    // Has to add the same groups in the same order as RowFields, or the values would stand under
    // the wrong headings.
    std::vector<std::string> header = ResponseCsvHeader(analysis);
    if (curves) {
        header.insert(header.end(), CurvesHeader().begin(), CurvesHeader().end());
    }
    return header;
}

} // namespace

std::string RunCsv(const ResponseResult& result) {
    // The describing lines come before the table, and a result whose source has no title gets
    // none.
    const std::string described =
        SourceTitle(result.Source).empty() ? std::string() : SourceCsvLines(result.Source);
    return described + ResponseCsv(result.Points, result.CurvesAtPoints);
}

// Puts the runs into one table in two passes: the first finds out whether any run needs the
// analysis or curve columns, the second writes the rows in that common layout. Hidden runs are
// included, and a run without points adds no row.
std::string AllRunsCsv(const std::vector<SessionRun>& runs) {
    bool analysis = false;
    bool curves = false;
    for (const SessionRun& run : runs) {
        analysis = analysis || AnyAnalysed(run.Result.Points);
        curves = curves || !run.Result.CurvesAtPoints.empty();
    }
    std::vector<std::string> header = HeaderFields(analysis, curves);
    header.insert(header.begin(), "run");
    std::string text = CsvLine(header);
    for (const SessionRun& run : runs) {
        // The name always in quotes, a number-like name included.
        std::string quoted = "\"";
        for (const char c : run.Name) {
            // A quote inside a quoted field is written twice: the name 6" box becomes "6"" box".
            quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        }
        quoted += "\"";
        for (std::size_t i = 0; i < run.Result.Points.size(); ++i) {
            // The quoted name is put in front of the finished line and not passed through CsvLine,
            // which would otherwise receive quotes that are already in place.
            text += quoted + "," + CsvLine(RowFields(run.Result, i, analysis, curves));
        }
    }
    return text;
}

void ResponseWindow::ExportAllClick() {
    // Tests just for runs; that at least one of them has points is what the button's enabled state
    // in ShowRuns looks after.
    if (runs_.empty()) {
        return;
    }
    if (const auto path =
            AskSavePath("CSV files (*.csv)", DatedFileName("responses", "csv"), "csv")) {
        WriteWholeFile(*path, AllRunsCsv(runs_));
    }
}

void ResponseWindow::SavePictureClick() {
    if (result_.Points.empty()) {
        return;
    }
    if (const auto path = AskSavePath("PNG picture (*.png);;SVG picture (*.svg)",
                                      DatedFileName("response", "png"), "png")) {
        // The view shown, in the light theme, titled by what it shows.
        static const char* const kTitles[] = {"Frequency response", "Phase response",
                                              "Impulse response", "Total harmonic distortion"};
        // A box without a selection reports -1, which is raised to 0 and so titled as the
        // magnitude, the view FillChart draws for it.
        const int shown = std::clamp(viewBox_->currentIndex(), 0, 3);
        const std::string title = kTitles[shown];
        ResponseChartView view;
        view.Relative = Relative();
        // The same rule as in ShowView: THD is drawn only when points were analysed, whatever the
        // tick says.
        view.Thd = ThdPlot() && AnyAnalysed(result_.Points);
        view.Title = ResultTitle(title, result_.Source);
        view.Subtitle = SourceTitle(result_.Source);
        view.Subtitle2 = SourceSubtitle(result_.Source);
        // FillChart draws into a separate chart handed in by SaveChartPicture, and its remark is
        // dropped here. The view is captured by reference, so the drawing has to happen before
        // this function returns.
        SaveChartPicture([this, &view](QChart& chart) { FillChart(chart, view); }, title, *path,
                         PictureFormatFor(*path));
    }
}

void ResponseWindow::ExportImpulseClick() {
    if (result_.ImpulseLeft.empty() || result_.SampleRate <= 0) {
        return;
    }
    if (const auto path =
            AskSavePath("WAV files (*.wav)", DatedFileName("impulse", "wav"), "wav")) {
        // Left comes first and right second, which fixes the channel order in the WAV file. The
        // samples are the run's full linear impulses, not the short stretch shown in the chart.
        WriteWholeFile(*path,
                       FloatWav({result_.ImpulseLeft, result_.ImpulseRight}, result_.SampleRate));
    }
}

void ResponseWindow::MeasureAgainClick() {
    // Calling an empty std::function would throw, so a window made without this callback ignores
    // the click.
    if (measureAgain_) {
        measureAgain_();
    }
}

} // namespace sonivel
