// The desktop's manners on the real windows (offscreen platform, real widgets): the keys F1,
// Ctrl+Q, Escape and Ctrl+W, the tool tips of the buttons labelled only "+", "-" or a value
// (each saying what a click does, checked by clicking), and the results window's save
// dialogs (theirs, not the main window's; a dated file name).

#include "generator_window_fixture.hpp"
#include "recording_prompts.hpp"
#include "response_window_widgets.hpp"
#include "temp_folder.hpp"

#include "ui/fonts.hpp"
#include "ui/help_viewer.hpp"
#include "ui/measure_dialogs.hpp"
#include "ui/meter_panel.hpp"
#include "ui/response_chart.hpp"
#include "ui/response_window.hpp"

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QDateTime>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QGraphicsLayout>
#include <QGraphicsScene>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTextBrowser>
#include <QTimer>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>

namespace sonivel::testing {
namespace {

// A chart view with a title and nothing else asked for.
ResponseChartView TitledView(const std::string& title) {
    ResponseChartView view;
    view.Title = title;
    return view;
}

using ResultsControls = ResponseWindowWidgets;

const QString kMinus = QString::fromUtf8("\u2212");

// Each button's tool tip, and what one click does: a step of the frequency or the level, or
// a preset value. The steps run in this order from 1000 Hz and the window's first level, so
// that none meets a limit.
TEST_F(GeneratorWindowTest, TheUnlabelledButtonsSayWhatAClickDoes) {
    enum class Does { FrequencyStep, LevelStep, FrequencyIs, LevelIs };
    struct Case {
        QPushButton* button;
        QString tip;
        Does does;
        double amount;
    };
    const MainWindowWidgets ui = Ui();
    const std::vector<Case> cases{
        {ui.freqPreset1000, "Frequency 1000 Hz", Does::FrequencyIs, 1000},
        {ui.freqUp1000, "+1000 Hz", Does::FrequencyStep, 1000},
        {ui.freqUp100, "+100 Hz", Does::FrequencyStep, 100},
        {ui.freqUp10, "+10 Hz", Does::FrequencyStep, 10},
        {ui.freqUp1, "+1 Hz", Does::FrequencyStep, 1},
        {ui.freqDown1000, kMinus + "1000 Hz", Does::FrequencyStep, -1000},
        {ui.freqDown100, kMinus + "100 Hz", Does::FrequencyStep, -100},
        {ui.freqDown10, kMinus + "10 Hz", Does::FrequencyStep, -10},
        {ui.freqDown1, kMinus + "1 Hz", Does::FrequencyStep, -1},
        {ui.levelPresetMinus10, "Level " + kMinus + "10 dB", Does::LevelIs, -10},
        {ui.levelDown10, kMinus + "10 dB", Does::LevelStep, -10},
        {ui.levelDown1, kMinus + "1 dB", Does::LevelStep, -1},
        {ui.levelDownTenth, kMinus + "0.1 dB", Does::LevelStep, -0.1},
        {ui.levelUp10, "+10 dB", Does::LevelStep, 10},
        {ui.levelUp1, "+1 dB", Does::LevelStep, 1},
        {ui.levelUpTenth, "+0.1 dB", Does::LevelStep, 0.1},
        {ui.levelPresetZero, "Level 0 dB", Does::LevelIs, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tip.toStdString());
        EXPECT_EQ(c.button->toolTip(), c.tip);
        const double frequency = state.Frequency;
        const double level = state.GenLevel;
        Click(c.button);
        switch (c.does) {
        case Does::FrequencyStep:
            EXPECT_EQ(state.Frequency, frequency + c.amount);
            break;
        case Does::FrequencyIs:
            EXPECT_EQ(state.Frequency, c.amount);
            break;
        case Does::LevelStep:
            EXPECT_NEAR(state.GenLevel, level + c.amount, 1e-9);
            break;
        case Does::LevelIs:
            EXPECT_NEAR(state.GenLevel, c.amount, 1e-9);
            break;
        }
    }
    // The list steps say so too (the swap keeps its own tip); every "+" or "-" button has
    // its tip.
    EXPECT_EQ(ui.freqStepUp->toolTip(), "Next higher frequency in the list");
    EXPECT_EQ(ui.freqStepDown->toolTip(), "Next lower frequency in the list");
    EXPECT_EQ(ui.swapChannels->toolTip(), "Toggle Left / Right");
    int signButtons = 0;
    for (QPushButton* button : form->findChildren<QPushButton*>()) {
        if (button->text() == "+" || button->text() == "-") {
            ++signButtons;
            EXPECT_FALSE(button->toolTip().isEmpty()) << button->objectName().toStdString();
        }
    }
    EXPECT_EQ(signButtons, 16);
    // The buttons' own texts stay.
    EXPECT_EQ(ui.levelUp10->text(), "+");
    EXPECT_EQ(ui.levelPresetMinus10->text(), "-10");
}

class DesktopKeysTest : public MainWindowTest {
protected:
    void SetUp() override {
        Create();
        ShowWindow();
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }
};

// F1 is the Help command (here: the page is missing, so its box shows), Ctrl+Q the Exit
// command (the settings written, the loop ended); the menu texts stay as they were.
TEST_F(DesktopKeysTest, F1OpensHelpAndCtrlQQuitsAsExitDoes) {
    EXPECT_EQ(Ui().helpAction->text(), "Help");
    EXPECT_EQ(Ui().exitAction->text(), "Exit");
    EXPECT_EQ(Ui().helpAction->shortcut(), QKeySequence(Qt::Key_F1));
    EXPECT_EQ(Ui().exitAction->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));

    QTest::keyClick(form.get(), Qt::Key_F1);
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_EQ(prompts.messages[0].text.rfind("Help not found - ", 0), 0u);
    EXPECT_EQ(quitCalls, 0);

    std::filesystem::remove(SettingsFile());
    QTest::keyClick(form.get(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quitCalls, 1);
    EXPECT_TRUE(std::filesystem::exists(SettingsFile()));
}

// Escape and Ctrl+W close the results window and the help window.
TEST(DesktopKeys, EscapeAndCtrlWCloseTheResultsAndTheHelpWindow) {
    RecordingPrompts boxes;
    TempFolder folder;
    const std::string page = folder / "index.html";
    {
        std::FILE* file = std::fopen(page.c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fputs("<html><body><h1>Help</h1></body></html>", file);
        std::fclose(file);
    }
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    for (const Case c :
         {Case{Qt::Key_Escape, Qt::NoModifier}, Case{Qt::Key_W, Qt::ControlModifier}}) {
        SCOPED_TRACE(QKeySequence(c.key | c.modifiers).toString().toStdString());
        ResponseWindow results(boxes, [] {});
        results.show();
        results.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&results));
        QTest::keyClick(&results, c.key, c.modifiers);
        EXPECT_FALSE(results.isVisible());

        HelpViewer* viewer = ShowHelpWindow(nullptr, page);
        ASSERT_NE(viewer, nullptr);
        QPointer<HelpViewer> watched(viewer);
        viewer->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(viewer));
        QTest::keyClick(viewer->Browser(), c.key, c.modifiers);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (HelpViewer* still = watched.data()) { // a window without parent deletes itself
            EXPECT_FALSE(still->isVisible());
            delete still;
        }
    }
}

std::vector<ResponsePoint> SomePoints() {
    std::vector<ResponsePoint> points;
    for (const double f : {100.0, 1000.0, 10000.0}) {
        ResponsePoint point;
        point.Nominal = f;
        point.Frequency = static_cast<std::int32_t>(f);
        point.RmsLeftDb = -6.0;
        point.RmsRightDb = -6.5;
        points.push_back(point);
    }
    return points;
}

// The results window's save dialogs offer a name with the date and time, and belong to the
// results window (a dialog of the main window would bring it up over the results).
TEST(ResultsSaveDialogs, BelongToTheResultsWindowAndOfferADatedName) {
    RecordingPrompts boxes;
    ErrorBoxRoute errorRoute{boxes};
    TempFolder folder;
    QWidget main;
    ResponseWindow results(
        boxes, [] {}, &main);
    ResponseResult result;
    result.Points = SomePoints();
    results.SetResult(result);
    const QRegularExpression dated("^response-(\\d{4}-\\d{2}-\\d{2}-\\d{4})\\.(csv|png)$");
    const QString before = QDateTime::currentDateTime().toString("yyyy-MM-dd-HHmm");
    boxes.saveAnswers = {folder / "a.csv", folder / "a.png", folder / "a.csv"};
    boxes.okCancelAnswers = {false};
    ResultsControls(results).ExportCsvButton().click();
    ResultsControls(results).SavePictureButton().click();
    ResultsControls(results).ExportCsvButton().click(); // a.csv exists: asked, kept
    const QString after = QDateTime::currentDateTime().toString("yyyy-MM-dd-HHmm");
    ASSERT_EQ(boxes.saveRequests.size(), 3u);
    for (const FileDialogRequest& request : boxes.saveRequests) {
        const QString name = QString::fromStdString(FileNameOf(request.startPath));
        const QRegularExpressionMatch match = dated.match(name);
        ASSERT_TRUE(match.hasMatch()) << name.toStdString();
        EXPECT_TRUE(match.captured(1) == before || match.captured(1) == after)
            << name.toStdString();
        EXPECT_EQ(match.captured(2).toStdString(), request.defaultSuffix);
    }
    EXPECT_EQ(boxes.saveOwners, std::vector<QWidget*>(3, &results));
    ASSERT_EQ(boxes.asked.size(), 1u);
    EXPECT_EQ(boxes.asked[0].owner, &results);
    EXPECT_EQ(DatedFileName("readouts", "csv").size(),
              std::string("readouts-2026-12-14-1530.csv").size());
}

// The real dialogs: the file dialog and the question box are children of the window given
// as their owner, not of the prompts' parent (the main window).
TEST(ResultsSaveDialogs, TheQtDialogsBelongToTheirOwner) {
    QWidget main;
    QWidget results;
    main.show();
    results.show();
    QtPrompts prompts(&main);
    QWidget* dialogParent = nullptr;
    bool seen = false;
    const auto answerWhenShown = [&] {
        QTimer::singleShot(50, [&] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                seen = true;
                dialogParent = modal->parentWidget();
                if (auto* dialog = qobject_cast<QDialog*>(modal)) {
                    dialog->reject();
                }
            }
        });
    };
    FileDialogRequest request;
    request.filter = "CSV files (*.csv)";
    request.startPath = "/tmp/x.csv";
    answerWhenShown();
    EXPECT_FALSE(prompts.SaveFileName(request, &results).has_value());
    EXPECT_TRUE(seen);
    EXPECT_EQ(dialogParent, &results);

    seen = false;
    answerWhenShown();
    EXPECT_FALSE(
        prompts.AskOkCancel("File x exists. Overwrite?", "Confirm", BoxIcon::Question, &results));
    EXPECT_TRUE(seen);
    EXPECT_EQ(dialogParent, &results);

    // Without an owner, the prompts' parent as before.
    seen = false;
    answerWhenShown();
    EXPECT_FALSE(prompts.SaveFileName(request).has_value());
    EXPECT_TRUE(seen);
    EXPECT_EQ(dialogParent, &main);
}

// A dark desktop palette, as a dark theme gives the application.
QPalette DarkPalette() {
    QPalette dark;
    const QColor window(53, 53, 53);
    const QColor base(35, 35, 35);
    dark.setColor(QPalette::Window, window);
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Base, base);
    dark.setColor(QPalette::AlternateBase, window);
    dark.setColor(QPalette::Text, Qt::white);
    dark.setColor(QPalette::Button, window);
    dark.setColor(QPalette::ButtonText, Qt::white);
    dark.setColor(QPalette::Highlight, QColor(42, 130, 218));
    dark.setColor(QPalette::HighlightedText, Qt::black);
    dark.setColor(QPalette::Disabled, QPalette::WindowText, QColor(127, 127, 127));
    dark.setColor(QPalette::Disabled, QPalette::Text, QColor(127, 127, 127));
    dark.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(127, 127, 127));
    return dark;
}

// Sets the application's palette for one scope.
class PaletteScope {
public:
    explicit PaletteScope(const QPalette& palette)
        : old_(QApplication::palette()) {
        QApplication::setPalette(palette);
    }
    ~PaletteScope() { QApplication::setPalette(old_); }
    PaletteScope(const PaletteScope&) = delete;
    PaletteScope& operator=(const PaletteScope&) = delete;

private:
    QPalette old_;
};

// With SONIVEL_SHOT_DIR set, the pictures the tests read are kept there to be looked at.
void Keep(const QImage& image, const std::string& name) {
    if (const char* folder = std::getenv("SONIVEL_SHOT_DIR")) {
        image.save(QString::fromStdString(std::string(folder) + "/" + name + ".png"));
    }
}

int Lightness(QRgb pixel) {
    return QColor(pixel).lightness();
}

// The texts on the fixed sky blue read the same in a dark palette as in the normal one: the
// labels' pixels are those of the normal palette (black text), not a dark theme's white.
TEST_F(MainWindowTest, TheTextsOnTheSkyBlueStayDarkInADarkPalette) {
    Create();
    ShowWindow();
    const QImage normal = OnScreen();
    const MainWindowWidgets ui = Ui();
    std::vector<QRect> texts;
    for (QWidget* label : std::initializer_list<QWidget*>{
             ui.sampleRateLabel, ui.freqListLabel, ui.freqLabel, form->Meter().DbLabel(),
             form->Meter().SideLabel(MeterSide::Left), form->Meter().SideLabel(MeterSide::Right),
             ui.saveOnExitBox}) {
        texts.push_back(QRect(label->mapTo(&View(), QPoint(0, 0)), label->size()));
    }
    form.reset();

    const PaletteScope dark(DarkPalette());
    Create();
    ShowWindow();
    const QImage shown = OnScreen();
    Keep(normal, "main-normal");
    Keep(shown, "main-dark");
    for (const QRect& rect : texts) {
        SCOPED_TRACE(rect.x());
        int darkPixels = 0;
        int differing = 0;
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            for (int x = rect.left(); x <= rect.right(); ++x) {
                darkPixels += Lightness(shown.pixel(x, y)) < 80 ? 1 : 0;
                differing += shown.pixel(x, y) != normal.pixel(x, y) ? 1 : 0;
            }
        }
        EXPECT_GT(darkPixels, 5); // the text is there, dark on the sky blue
        if (rect != texts.back()) {
            EXPECT_EQ(differing, 0); // the labels exactly as in the normal palette
        }
    }
    // The background stays sky blue.
    EXPECT_EQ(shown.pixel(texts[0].right() + 2, texts[0].top()),
              normal.pixel(texts[0].right() + 2, texts[0].top()));
}

// The results window follows the desktop's palette: a dark chart in a dark palette, a light
// one in the normal palette; the saved picture stays light either way.
TEST(ResultsWindowPalette, ADarkPaletteGivesADarkChart) {
    RecordingPrompts boxes;
    ResponseResult result;
    result.Points = SomePoints();
    struct Case {
        bool dark;
    };
    for (const Case c : {Case{false}, Case{true}}) {
        SCOPED_TRACE(c.dark ? "dark" : "normal");
        std::optional<PaletteScope> scope;
        if (c.dark) {
            scope.emplace(DarkPalette());
        }
        ResponseWindow results(boxes, [] {});
        results.SetResult(result);
        results.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&results));
        QCoreApplication::processEvents();
        const QImage image = results.grab().toImage();
        Keep(image, c.dark ? "results-dark" : "results-normal");
        QChartView& view = *results.findChild<QChartView*>("chartView");
        const QPoint corner = view.mapTo(&results, QPoint(6, 6));
        const int chartLightness = Lightness(image.pixel(corner));
        const int windowLightness = Lightness(image.pixel(2, 2));
        if (c.dark) {
            EXPECT_LT(chartLightness, 100);
            EXPECT_LT(windowLightness, 100);
            EXPECT_EQ(ResultsControls(results).Chart().theme(), QChart::ChartThemeDark);
        } else {
            EXPECT_GT(chartLightness, 200);
            EXPECT_GT(windowLightness, 150);
            EXPECT_EQ(ResultsControls(results).Chart().theme(), QChart::ChartThemeLight);
        }
        // The axis labels read against the chart: some pixels far from its background.
        const QRect plot = view.geometry();
        int contrasting = 0;
        for (int y = plot.top(); y < plot.bottom(); y += 2) {
            for (int x = plot.left(); x < plot.left() + 60; ++x) {
                contrasting +=
                    std::abs(Lightness(image.pixel(x, y)) - chartLightness) > 120 ? 1 : 0;
            }
        }
        EXPECT_GT(contrasting, 30);
        // Saved pictures are documents: light in every palette.
        ResponseChartView saved;
        const QImage picture = RenderResponseImage(result.Points, saved);
        EXPECT_EQ(picture.pixel(3, 3), qRgb(255, 255, 255));
    }
}

// The loss status names the device readably: "no input: " and " lost" stay whole, a long
// name loses its middle (not its start or end), and the band's tool tip holds all of it.
TEST_F(MainWindowTest, TheLossStatusKeepsItsWordsAndShortensTheNameInItsMiddle) {
    Create();
    ShowWindow();
    struct Case {
        std::string device;
        bool whole;
    };
    const std::vector<Case> cases{
        {"Card A", true},
        {"Monitor of Built-in Audio Analog Stereo", false},
        {"HDA Intel PCH: ALC3246 Analog (hw:0,0) with a very long description", false},
    };
    MeterPanel& meter = form->Meter();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        meter.LoseInput(c.device, false, state.MeterBaseY);
        const std::string drawn = meter.StatusDrawn();
        QCoreApplication::processEvents();
        Keep(OnScreen(), "loss-" + std::to_string(c.device.size()));
        EXPECT_EQ(meter.StatusShown(), "no input: " + c.device + " lost");
        if (c.whole) {
            EXPECT_EQ(drawn, meter.StatusShown());
        } else {
            EXPECT_EQ(drawn.rfind("no input: " + c.device.substr(0, 3), 0), 0u) << drawn;
            EXPECT_EQ(drawn.substr(drawn.size() - 5), " lost") << drawn;
            EXPECT_EQ(drawn[drawn.size() - 6], c.device.back()) << drawn;
            EXPECT_NE(drawn.find("\u2026"), std::string::npos) << drawn;
        }
        auto* tip = form->findChild<QWidget*>("statusTip");
        ASSERT_NE(tip, nullptr);
        EXPECT_TRUE(tip->isVisible());
        EXPECT_EQ(tip->toolTip().toStdString(), "no input: " + c.device + " lost");
        EXPECT_EQ(tip->geometry(), MeterPanel::StatusBand(state.MeterBaseY));
        // The text fits its band: nothing is cut at its right edge.
        const QRect band = MeterPanel::StatusBand(state.MeterBaseY);
        QFont plain(PanelLabelFont());
        plain.setStyleStrategy(QFont::NoAntialias);
        EXPECT_LE(QFontMetrics(plain).horizontalAdvance(QString::fromStdString(drawn)),
                  band.width() - 4);
    }
    // Live again: no status, no tip.
    Capture(1000, 1000, 4096);
    EXPECT_EQ(meter.StatusShown(), "");
    EXPECT_FALSE(form->findChild<QWidget*>("statusTip")->isVisible());
}

// In a chart of the saved picture's size, the markers of the outermost points (20 Hz and
// 20 kHz) lie whole inside the plot area, which clips what lies beyond it.
TEST(ResultsPicture, TheOutermostMarkersAreNotCut) {
    std::vector<ResponsePoint> points;
    for (const double f : {20.0, 1000.0, 20000.0}) {
        ResponsePoint point;
        point.Nominal = f;
        point.Frequency = static_cast<std::int32_t>(f);
        point.RmsLeftDb = -3.0;
        point.RmsRightDb = -9.0; // the right line apart from the left one
        points.push_back(point);
    }
    QGraphicsScene scene;
    auto* chart = new QChart;
    scene.addItem(chart);
    chart->setGeometry(QRectF(QPointF(0, 0), QSizeF(kPictureSize)));
    FillResponseChart(*chart, points, TitledView("Frequency response"));
    chart->layout()->activate();
    const QRectF plot = chart->plotArea();
    auto* left = static_cast<QLineSeries*>(chart->series().at(0));
    const double radius = left->markerSize() / 2.0 + left->pen().widthF() / 2.0;
    const QPointF low = chart->mapToPosition(QPointF(20.0, -3.0), left);
    const QPointF high = chart->mapToPosition(QPointF(20000.0, -3.0), left);
    EXPECT_GE(low.x() - radius, plot.left());
    EXPECT_LE(high.x() + radius, plot.right());
    // And the picture shows the 20 kHz marker whole: its colour on both sides of its centre.
    const QImage picture = RenderResponseImage(points, TitledView("Frequency response"));
    Keep(picture, "picture");
    const auto bluish = [&](int x, int y) {
        const QColor c = picture.pixelColor(x, y);
        return c.blue() > 150 && c.red() < 100 ? 1 : 0;
    };
    const int cy = static_cast<int>(std::lround(high.y()));
    const int cx = static_cast<int>(std::lround(high.x()));
    int above = 0; // the marker's upper half, clear of the line
    int rightOfCentre = 0;
    for (int x = cx - 2; x <= cx + 2; ++x) {
        above += bluish(x, cy - 3);
    }
    for (int y = cy - 2; y <= cy + 2; ++y) {
        rightOfCentre += bluish(cx + 3, y);
    }
    EXPECT_GE(above, 3);
    EXPECT_GE(rightOfCentre, 3);
}

// The Log Read-outs dialog's "&CSV file:" is a mnemonic for the path box, not a literal "&":
// the label has the box as its buddy, and Alt+C takes the focus there.
TEST(LogSetupDialogLabel, TheFileLabelsMnemonicGoesToThePathBox) {
    RecordingPrompts boxes;
    LogSetupDialog dialog({"", 1000}, boxes);
    dialog.show();
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    auto* label = dialog.findChild<QLabel*>("fileLabel");
    ASSERT_NE(label, nullptr);
    auto* path = dialog.findChild<QLineEdit*>("pathBox");
    EXPECT_EQ(label->text(), "&CSV file:");
    EXPECT_EQ(label->buddy(), path);
    dialog.findChild<QDoubleSpinBox*>("intervalBox")->setFocus();
    QTest::keyClick(&dialog, Qt::Key_C, Qt::AltModifier);
    EXPECT_TRUE(path->hasFocus());
}

} // namespace
} // namespace sonivel::testing
