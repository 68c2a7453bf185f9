// The main window on Qt's offscreen platform: frame, controls, canvas drawing on paint and
// per captured block, and the window's lifecycle (creation, activation, paint, close, Exit).

#include "find_control.hpp"
#include "main_window_fixture.hpp"

#include "generator/freq_list.hpp"
#include "platform/errors.hpp"
#include "ui/about_box.hpp"
#include "ui/canvas_view.hpp"
#include "ui/meter_drawing.hpp"
#include "ui/speed_button.hpp"

#include <QCheckBox>
#include <QExposeEvent>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QWindow>

#include <filesystem>
#include <optional>

namespace sonivel::testing {
namespace {

// Drives a main window with simulated clicks, system paints and captured blocks, then checks its
// widgets, the pixels of its canvas, the shared state object and the settings file. A test that
// captures blocks first creates and shows the window, and a system paint in between redraws the
// panel and drops the held peaks, so the order of those calls decides what the pixels show.
// Answers to file prompts are queued before the action that asks for them, and messages are
// recorded for the test to read. Meter rows count upwards from the base row, so row n lies at y =
// 347 - n.
constexpr std::int32_t kBase = kClientHeight - kMeterBaseOffset; // 347

// ---------------------------------------------------------------- frame and controls

TEST_F(MainWindowTest, FrameClientAreaMenusAndCaption) {
    Create();
    EXPECT_EQ(form->windowTitle(), QString("  Sonivel"));
    EXPECT_EQ(form->centralWidget(), &View());
    ShowWindow();
    EXPECT_EQ(View().size(), QSize(381, 477));
    // Canvas coordinates start at the view's own corner, so the menu bar's height has to be added
    // to reach the same pixel in the form. A panel pixel at y 100 lies at that height plus 100.
    EXPECT_EQ(View().mapTo(form.get(), QPoint(0, 0)).y(),
              form->menuBar()->height()); // the menu bar lies above the client area
    // Equal minimum and maximum sizes are what keep the user from resizing the window. The pixel
    // positions used throughout these tests rely on a client area of 381 by 477.
    EXPECT_EQ(form->minimumSize(), form->maximumSize());
    EXPECT_FALSE(form->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(form->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));

    const QList<QAction*> menus = form->menuBar()->actions();
    // An assertion that ends the test here, because the lines below index the first three entries
    // and would read past the end of a shorter list.
    ASSERT_EQ(menus.size(), 3);
    EXPECT_EQ(menus[0]->text(), QString(" Options "));
    EXPECT_EQ(menus[1]->text(), QString(" Measure "));
    EXPECT_EQ(menus[2]->text(), QString("  Help  "));
    QStringList options;
    for (QAction* item : menus[0]->menu()->actions()) {
        // Separators have no text of their own, so each is written as a dash. That way the
        // comparison also covers where the groups of the menu are divided.
        options << (item->isSeparator() ? QString("-") : item->text());
    }
    EXPECT_EQ(options, QStringList({"Set-up", "-", "Clear Freq List", "Standard Freq List", "-",
                                    "Load Settings", "Save Settings", "-", "Log Read-outs...", "-",
                                    "Exit"}));
    QStringList measure;
    for (QAction* item : menus[1]->menu()->actions()) {
        measure << item->text();
    }
    // The ampersand belongs to the action's text in Qt: it marks the following S as the mnemonic
    // and is not drawn, so it has to appear in the expected string.
    EXPECT_EQ(measure,
              QStringList({"Measure Response...", "Sound Card Test...", "Generator &Signal"}));
    QStringList help;
    for (QAction* item : menus[2]->menu()->actions()) {
        help << item->text();
    }
    EXPECT_EQ(help, QStringList({"About", "Help"}));
}

// Gives the visible text of a label, button, line edit or combo box by trying each type in turn
// with qobject_cast, which yields null on a mismatch. Any other widget gives an empty string, so a
// table row with a caption fails for it unless that caption is empty too.
QString CaptionOf(QWidget* widget) {
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        return label->text();
    }
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        return button->text();
    }
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        return edit->text();
    }
    if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        return combo->currentText();
    }
    return {};
}

// Walks one table of widgets with their designed rectangles and captions, then checks separately
// what the table can't express: automatically sized labels, the two controls without a given
// place, fonts and start states. The window is never shown here, so the texts are those from
// before any paint; the sample rate label, for example, still ends at its colon.
TEST_F(MainWindowTest, EveryControlAtItsPlaceWithItsCaption) {
    Create();
    // Before the first paint: design texts, except what StartUp's settings read changes
    // (level text and step time come from the defaults of the empty folder).
    const struct {
        const char* name;
        QWidget* widget;
        QRect geometry;
        // Null means the caption is not compared. The level and frequency boxes use it, as their
        // contents are values and not fixed captions.
        const char* caption;
    } table[] = {
        {"overLampLeft", form->Meter().OverLamp(MeterSide::Left), {42, 36, 36, 22}, "OVER"},
        {"overLampRight", form->Meter().OverLamp(MeterSide::Right), {90, 36, 36, 22}, "OVER"},
        {"ReadoutL", form->Meter().Readout(MeterSide::Left), {13, 393, 64, 35}, "0.0"},
        {"ReadoutR", form->Meter().Readout(MeterSide::Right), {85, 393, 64, 35}, "0.0"},
        {"PeakHold", form->Meter().PeakHoldButton(), {60, 433, 41, 22}, "Peaks"},
        {"outputOff", Ui().outputOff, {240, 416, 43, 22}, "off"},
        {"outputOn", Ui().outputOn, {320, 416, 43, 22}, "on"},
        {"muteLeft", Ui().muteLeft, {240, 385, 43, 22}, "Left"},
        {"muteRight", Ui().muteRight, {320, 385, 43, 22}, "Right"},
        {"swapChannels", Ui().swapChannels, {288, 388, 25, 17}, "<>"},
        {"muteLabel", Ui().muteLabel, {184, 386, 29, 16}, "Mute"},
        {"outputLabel", Ui().outputLabel, {184, 419, 38, 16}, "Output"},
        {"levelBox", Ui().levelBox, {269, 242, 72, 30}, nullptr},
        {"levelLabel", Ui().levelLabel, {184, 247, 53, 16}, "Level dB"},
        {"levelUp10", Ui().levelUp10, {270, 275, 24, 16}, "+"},
        {"levelUp1", Ui().levelUp1, {294, 275, 24, 16}, "+"},
        {"levelUpTenth", Ui().levelUpTenth, {318, 275, 24, 16}, "+"},
        {"levelDown10", Ui().levelDown10, {270, 292, 24, 16}, "-"},
        {"levelDown1", Ui().levelDown1, {294, 292, 24, 16}, "-"},
        {"levelDownTenth", Ui().levelDownTenth, {318, 292, 24, 16}, "-"},
        {"levelPresetZero", Ui().levelPresetZero, {216, 280, 33, 25}, "0 dB"},
        {"levelPresetMinus10", Ui().levelPresetMinus10, {184, 280, 33, 25}, "-10"},
        {"freqBox", Ui().freqBox, {246, 156, 97, 30}, nullptr},
        {"freqLabel", Ui().freqLabel, {184, 163, 47, 16}, "Freq Hz"},
        {"freqListLabel", Ui().freqListLabel, {184, 118, 51, 16}, "Freq List"},
        {"freqListAdd", Ui().freqListAdd, {255, 117, 34, 21}, "add"},
        {"freqListDelete", Ui().freqListDelete, {299, 117, 31, 21}, "del"},
        {"freqUp1000", Ui().freqUp1000, {246, 190, 24, 16}, "+"},
        {"freqUp100", Ui().freqUp100, {270, 190, 24, 16}, "+"},
        {"freqUp10", Ui().freqUp10, {295, 190, 24, 16}, "+"},
        {"freqUp1", Ui().freqUp1, {320, 190, 24, 16}, "+"},
        {"freqDown1000", Ui().freqDown1000, {247, 207, 24, 16}, "-"},
        {"freqDown100", Ui().freqDown100, {271, 207, 24, 16}, "-"},
        {"freqDown10", Ui().freqDown10, {295, 207, 24, 16}, "-"},
        {"freqDown1", Ui().freqDown1, {320, 207, 24, 16}, "-"},
        {"freqPreset1000", Ui().freqPreset1000, {184, 200, 41, 17}, "1000"},
        {"freqStepUp", Ui().freqStepUp, {345, 155, 24, 16}, "+"},
        {"freqStepDown", Ui().freqStepDown, {345, 172, 24, 16}, "-"},
        {"freqRun", Ui().freqRun, {184, 322, 57, 25}, "Freq Run"},
        {"stepTimeBox", Ui().stepTimeBox, {312, 324, 41, 21}, "1000"},
        {"stepTimeLabel", Ui().stepTimeLabel, {264, 328, 41, 13}, "Time mS"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        // Geometry in Qt is relative to the parent widget, so the rectangles in the table mean
        // canvas positions only if the parent is the view.
        EXPECT_EQ(row.widget->parentWidget(), &View());
        if (qobject_cast<QLabel*>(row.widget) != nullptr) {
            // Labels fit their text: at their place, at least their designed size.
            EXPECT_EQ(row.widget->pos(), row.geometry.topLeft());
            EXPECT_GE(row.widget->width(), row.geometry.width());
            EXPECT_GE(row.widget->height(), row.geometry.height());
            // The size hint is the room the text needs in the font in use. With a wider font the
            // label must grow beyond its designed width, or its text would be cut off.
            EXPECT_GE(row.widget->width(), row.widget->sizeHint().width());
        } else {
            EXPECT_EQ(row.widget->geometry(), row.geometry);
        }
        if (row.caption != nullptr) {
            EXPECT_EQ(CaptionOf(row.widget), QString(row.caption));
        }
    }
    EXPECT_EQ(Ui().sampleRateLabel->pos(), QPoint(184, 89));
    EXPECT_EQ(Ui().sampleRateLabel->text(), QString("Sample Rate:"));
    EXPECT_EQ(form->Meter().SideLabel(MeterSide::Left)->pos(), QPoint(66, 370));
    EXPECT_EQ(form->Meter().SideLabel(MeterSide::Right)->pos(), QPoint(108, 370));
    EXPECT_EQ(form->Meter().DbLabel()->pos(), QPoint(30, 372));
    EXPECT_EQ(Ui().settingsFileLabel->text(), QString("Default settings"));
    EXPECT_TRUE(Ui().settingsFileLabel->font().bold());
    EXPECT_EQ(Ui().saveOnExitBox->text(), QString("Save as default on Exit"));
    // Labels may grow, so their real rectangles are checked against the boxes to their right. The
    // time label starts at x 264 and its box at x 312, which leaves it 48 pixels although it was
    // designed 41 wide.
    EXPECT_FALSE(Ui().stepTimeLabel->geometry().intersects(Ui().stepTimeBox->geometry()));
    EXPECT_FALSE(Ui().levelLabel->geometry().intersects(Ui().levelBox->geometry()));
    EXPECT_EQ(Ui().swapChannels->toolTip(), QString("Toggle Left / Right"));

    // The two placed without a given position sit in the generator panel and overlap
    // nothing else.
    const QRect generatorPanel(171, 17, 205, 448);
    // The casts give both pointers one common type; a braced list of a label pointer and a check
    // box pointer would not compile. The panel rectangle covers x 171 to 375 and y 17 to 464, and
    // a control must lie wholly inside it.
    for (QWidget* placed : {static_cast<QWidget*>(Ui().settingsFileLabel),
                            static_cast<QWidget*>(Ui().saveOnExitBox)}) {
        EXPECT_TRUE(generatorPanel.contains(placed->geometry()));
        for (const auto& row : table) {
            EXPECT_FALSE(placed->geometry().intersects(row.geometry)) << row.name;
        }
        // This label is not a row of the table, so the loop above does not cover it.
        EXPECT_FALSE(placed->geometry().intersects(Ui().sampleRateLabel->geometry()));
    }
    EXPECT_FALSE(Ui().settingsFileLabel->geometry().intersects(Ui().saveOnExitBox->geometry()));

    // Fonts: pixel heights, bold where given.
    EXPECT_EQ(form->Meter().Readout(MeterSide::Left)->font().pixelSize(), 23);
    EXPECT_TRUE(form->Meter().Readout(MeterSide::Left)->font().bold());
    EXPECT_EQ(Ui().levelBox->font().pixelSize(), 19);
    EXPECT_EQ(Ui().freqBox->font().pixelSize(), 19);
    EXPECT_EQ(Ui().muteLabel->font().pixelSize(), 13);
    EXPECT_EQ(form->Meter().SideLabel(MeterSide::Left)->font().pixelSize(), 13);
    EXPECT_TRUE(form->Meter().SideLabel(MeterSide::Left)->font().bold());
    EXPECT_EQ(form->Meter().DbLabel()->font().pixelSize(), 11);
    EXPECT_EQ(form->font().pixelSize(), 11);

    // Start states of the buttons and lamps.
    EXPECT_TRUE(form->Meter().PeakHoldButton()->Down());
    EXPECT_TRUE(Ui().outputOff->Down());
    EXPECT_FALSE(Ui().outputOn->Down());
    EXPECT_FALSE(Ui().muteLeft->Down());
    EXPECT_FALSE(Ui().muteRight->Down());
    EXPECT_FALSE(form->Meter().OverLamp(MeterSide::Left)->isEnabled());
    EXPECT_FALSE(form->Meter().OverLamp(MeterSide::Right)->isEnabled());
    EXPECT_FALSE(Ui().freqRunTimer->isActive());
    EXPECT_TRUE(Ui().freqBox->isEditable());
}

// ---------------------------------------------------------------- speed buttons

TEST_F(MainWindowTest, SpeedButtonGroupsFollowTheirRules) {
    Create();
    ShowWindow();
    // The spies count clicked signals from the moment they are built, so they have to exist before
    // the first simulated click.
    QSignalSpy offClicks(Ui().outputOff, &QAbstractButton::clicked);
    QSignalSpy onClicks(Ui().outputOn, &QAbstractButton::clicked);

    // One of off/on is down; clicking the down one keeps it down and still reports a click.
    QTest::mouseClick(Ui().outputOn, Qt::LeftButton);
    EXPECT_TRUE(Ui().outputOn->Down());
    EXPECT_FALSE(Ui().outputOff->Down());
    QTest::mouseClick(Ui().outputOn, Qt::LeftButton);
    EXPECT_TRUE(Ui().outputOn->Down());
    EXPECT_FALSE(Ui().outputOff->Down());
    EXPECT_EQ(onClicks.count(), 2);
    QTest::mouseClick(Ui().outputOff, Qt::LeftButton);
    EXPECT_TRUE(Ui().outputOff->Down());
    EXPECT_FALSE(Ui().outputOn->Down());
    EXPECT_EQ(offClicks.count(), 1);

    // Alone with "all up": each click flips, independently of the other mute button.
    QTest::mouseClick(Ui().muteLeft, Qt::LeftButton);
    EXPECT_TRUE(Ui().muteLeft->Down());
    EXPECT_FALSE(Ui().muteRight->Down());
    QTest::mouseClick(Ui().muteRight, Qt::LeftButton);
    EXPECT_TRUE(Ui().muteLeft->Down());
    EXPECT_TRUE(Ui().muteRight->Down());
    QTest::mouseClick(Ui().muteLeft, Qt::LeftButton);
    EXPECT_FALSE(Ui().muteLeft->Down());
    QTest::mouseClick(form->Meter().PeakHoldButton(), Qt::LeftButton);
    // This button starts down, so a single click raises it, whereas the mute buttons start up and
    // go down on their first click.
    EXPECT_FALSE(form->Meter().PeakHoldButton()->Down());

    // Down set from code moves the group and runs no handler.
    const qsizetype before = onClicks.count() + offClicks.count();
    Ui().outputOn->SetDown(true);
    EXPECT_TRUE(Ui().outputOn->Down());
    EXPECT_FALSE(Ui().outputOff->Down());
    Ui().outputOn->SetDown(false); // the group keeps its down button
    EXPECT_TRUE(Ui().outputOn->Down());
    Ui().outputOff->SetDown(true);
    EXPECT_TRUE(Ui().outputOff->Down());
    EXPECT_FALSE(Ui().outputOn->Down());
    Ui().muteRight->SetDown(false);
    EXPECT_FALSE(Ui().muteRight->Down());
    // The total is still 3, two clicks on the on button and one on the off button. Code that sets
    // a button can therefore not set off the handlers a user's click would run.
    EXPECT_EQ(onClicks.count() + offClicks.count(), before);
}

// ---------------------------------------------------------------- painting

TEST_F(MainWindowTest, PaintDrawsThePanelWithEmptyColumnsAndDarkLamps) {
    Create();
    ShowWindow();
    // Bars drawn before the paint are covered by it.
    form->Meter().Channel(MeterSide::Left).BarHeight = 200;
    // Lit pixels are put on the canvas first. Without them the all-black check of the columns
    // below would pass even if the paint left the columns untouched.
    DrawBar(form->ClientCanvas(), kClientHeight, true, 200, kLeftBarX);
    SystemPaint();
    const Canvas& canvas = form->ClientCanvas();
    EXPECT_EQ(state.MeterBaseY, kBase);
    EXPECT_EQ(canvas.Pixel(2, 2), kSkyBlue);
    EXPECT_EQ(canvas.Pixel(165, 100), kSkyBlue);
    // These are two opposite corners of the black meter panel, (18, 69) and (143, 358). One pixel
    // lower, at y 359, the blue background is back, which pins the panel's bottom edge to the
    // pixel.
    EXPECT_EQ(canvas.Pixel(18, kBase - 278), kBlack);
    EXPECT_EQ(canvas.Pixel(143, kBase + 11), kBlack);
    EXPECT_EQ(canvas.Pixel(143, kBase + 12), kSkyBlue);
    // Long tick at -20 (row 79) across x 48..53, short tick (row 13) across x 50..53.
    for (int x = 48; x < 54; ++x) {
        EXPECT_EQ(canvas.Pixel(x, kBase - 79), kWhite) << x;
        // The right-hand scale repeats the left one 44 pixels further on, so its long tick covers
        // x 92 to 97.
        EXPECT_EQ(canvas.Pixel(x + 44, kBase - 79), kWhite) << x;
    }
    // Both tick lengths end at x 53, but the long one starts at 48 and the short one at 50. Pixel
    // 49 is therefore white on row 79 and black on row 13.
    EXPECT_EQ(canvas.Pixel(49, kBase - 13), kBlack);
    EXPECT_EQ(canvas.Pixel(50, kBase - 13), kWhite);
    // Both bar columns entirely black.
    for (const int x0 : {kLeftBarX, kRightBarX}) {
        for (int y = kBase - 256; y < kBase; ++y) {
            for (int x = x0; x < x0 + kBarWidth; ++x) {
                // ASSERT ends the test at the first wrong pixel. With EXPECT a single misplaced
                // column would report a failure for each of its rows, 256 per pixel of width.
                ASSERT_EQ(canvas.Pixel(x, y), kBlack) << x << "," << y;
            }
        }
    }
    // Lamps dark, with their white and gray frames.
    for (const int x : {254, 334}) {
        // Each lamp is a square from (x, 360) to (x + 16, 376), so its middle is 8 pixels in from
        // both edges. White is sampled at the upper left corner of the frame and gray at the lower
        // right one.
        EXPECT_EQ(canvas.Pixel(x + 8, 368), kLampDark);
        EXPECT_EQ(canvas.Pixel(x, 360), kWhite);
        EXPECT_EQ(canvas.Pixel(x + 16, 376), kLampFrameGray);
    }
    EXPECT_EQ(Ui().sampleRateLabel->text(), QString("Sample Rate:  48000"));
    // What is on screen is the canvas.
    const QImage screen = OnScreen();
    // Read from the screen image and not the canvas, to show that the drawing was also copied to
    // the window. The points are inside the left column and in the middle of the first lamp, 254 +
    // 8 = 262.
    EXPECT_EQ(screen.pixel(70, kBase - 100), kBlack);
    EXPECT_EQ(screen.pixel(262, 368), kLampDark);
}

// The rate is changed in the state object alone, without reopening a stream, so the new text can
// only come from the paint reading the state.
TEST_F(MainWindowTest, PaintShowsTheRateHeldInState) {
    Create();
    ShowWindow();
    state.SampleRate = 96000;
    SystemPaint();
    EXPECT_EQ(Ui().sampleRateLabel->text(), QString("Sample Rate:  96000"));
}

// Repaints that the program causes itself must not run the paint handler, because that handler
// clears the held peaks. Were a captured block's own refresh counted as a system paint, no peak
// marker would outlive the block that drew it.
TEST_F(MainWindowTest, OnlySystemPaintsRunThePaintHandler) {
    Create();
    ShowWindow();
    SystemPaint();
    const int paints = form->SystemPaintCount();
    // Only a lower bound, since showing the window may already have caused paints of its own. The
    // checks below compare with the count taken here.
    EXPECT_GE(paints, 1);
    setup.CalibrationLeft().setText("0");
    Capture(16384, 0, 1024); // a block: bars drawn and refreshed by ourselves
    // Qt posts update requests and carries them out in the event loop. Without this call the count
    // would be unchanged merely because nothing had been repainted yet.
    QCoreApplication::processEvents();
    EXPECT_EQ(form->SystemPaintCount(), paints);
    EXPECT_GT(form->Meter().Channel(MeterSide::Left).HeldPeak, 0); // a paint would have cleared it
    // A control repainting itself is no paint of the window either.
    form->Meter().Readout(MeterSide::Left)->setText("12.3");
    QCoreApplication::processEvents();
    EXPECT_EQ(form->SystemPaintCount(), paints);
    Ui().sampleRateLabel->setText("x");
    QCoreApplication::processEvents();
    EXPECT_EQ(form->SystemPaintCount(), paints);
    // A repaint call paints at once, before it returns, so the count can be compared without
    // running the event loop.
    View().repaint(form->Meter().Readout(MeterSide::Left)->geometry());
    EXPECT_EQ(form->SystemPaintCount(), paints);
    // The system asks: the handler runs and the held peaks go.
    SystemPaint();
    EXPECT_EQ(form->SystemPaintCount(), paints + 1);
    EXPECT_EQ(form->Meter().Channel(MeterSide::Left).HeldPeak, 0);
    EXPECT_EQ(form->Meter().Channel(MeterSide::Right).HeldPeak, 0);
    // The paint clears the held peak's height but leaves its countdown running, so the two fields
    // can disagree after a paint: height 0 with blocks still to count.
    EXPECT_GT(form->Meter().Channel(MeterSide::Left).HoldCount, 0); // the countdown stays
}

TEST_F(MainWindowTest, WindowSystemExposeRunsThePaintHandler) {
    Create();
    ShowWindow();
    Capture(16384, 16384, 1024);
    ASSERT_GT(form->Meter().Channel(MeterSide::Left).HeldPeak, 0);
    const int paints = form->SystemPaintCount();
    // Uncovered or restored: the window system reports the area as exposed.
    QWindow* window = form->windowHandle();
    ASSERT_NE(window, nullptr);
    // An expose event tells of an area becoming visible, so the test needs a window that the
    // platform already treats as exposed.
    ASSERT_TRUE(window->isExposed());
    QExposeEvent expose(QRegion(0, 0, 40, 40));
    // sendEvent delivers at once and leaves ownership with the caller, so an event on the stack is
    // fine here. The event loop then runs any paint the event has posted.
    QCoreApplication::sendEvent(window, &expose);
    QCoreApplication::processEvents();
    EXPECT_EQ(form->SystemPaintCount(), paints + 1);
    EXPECT_EQ(form->Meter().Channel(MeterSide::Left).HeldPeak, 0);
    // The whole panel is drawn afresh: the bar columns are black again.
    EXPECT_EQ(form->ClientCanvas().Pixel(70, kBase - 10), kBlack);
    EXPECT_EQ(OnScreen().pixel(70, kBase - 10), kBlack);
}

// ---------------------------------------------------------------- the meter step

TEST_F(MainWindowTest, CapturedBlockDrawsBarsMarkerReadoutsAndLamps) {
    Create();
    ShowWindow();
    SystemPaint();
    setup.CalibrationLeft().setText("0");
    setup.CalibrationRight().setText("0");
    state.YellowSeg = true;
    Capture(16384, 0, 1024); // left -6 dB: bar 181; right silent
    const Canvas& canvas = form->ClientCanvas();
    // The sample 16384 is half of 32768, which is 20 * log10(0.5) = -6.02 dB, and the meter's
    // scale puts that at row 181. Full scale is row 255.
    EXPECT_EQ(form->Meter().Channel(MeterSide::Left).BarHeight, 181);
    EXPECT_EQ(form->Meter().Channel(MeterSide::Right).BarHeight, 0);
    // With the yellow zone on, rows 1 to 144 are green, 145 to 228 yellow and 229 to 256 red, each
    // bright below the bar's top and dark above it. A bar of 181 therefore lights rows 1 to 180
    // and carries its white marker on row 181.
    EXPECT_EQ(canvas.Pixel(70, kBase - 1), kLitGreen);
    EXPECT_EQ(canvas.Pixel(70, kBase - 144), kLitGreen);
    EXPECT_EQ(canvas.Pixel(70, kBase - 145), kLitYellow);
    EXPECT_EQ(canvas.Pixel(79, kBase - 180), kLitYellow);
    EXPECT_EQ(canvas.Pixel(70, kBase - 181), kWhite); // the new held peak's marker
    EXPECT_EQ(canvas.Pixel(70, kBase - 182), kDarkYellow);
    EXPECT_EQ(canvas.Pixel(70, kBase - 228), kDarkYellow);
    EXPECT_EQ(canvas.Pixel(70, kBase - 229), kDarkRed);
    EXPECT_EQ(canvas.Pixel(70, kBase - 256), kDarkRed);
    EXPECT_EQ(canvas.Pixel(70, kBase - 257), kBlack);
    // Pixel 79 belongs to the left column and pixel 80 is already background, which fixes the
    // column's right edge.
    EXPECT_EQ(canvas.Pixel(80, kBase - 100), kBlack); // between the columns
    EXPECT_EQ(canvas.Pixel(110, kBase - 1), kDarkGreen);
    EXPECT_EQ(canvas.Pixel(110, kBase - 200), kDarkYellow);
    // Peaks down: a new held peak writes both read-outs.
    EXPECT_EQ(form->Meter().Readout(MeterSide::Left)->text(), QString(" -6.0"));
    // Silence reads -89.0 here and not minus infinity. The read-outs are padded to five
    // characters, so their digits stay in place when the sign or the tens digit goes.
    EXPECT_EQ(form->Meter().Readout(MeterSide::Right)->text(), QString("-89.0"));
    EXPECT_FALSE(form->Meter().OverLamp(MeterSide::Left)->isEnabled());
    // On screen too, after the refresh of the columns.
    QCoreApplication::processEvents();
    const QImage screen = OnScreen();
    EXPECT_EQ(screen.pixel(70, kBase - 100), kLitGreen);
    EXPECT_EQ(screen.pixel(110, kBase - 100), kDarkGreen);

    // Without the yellow zone, and a full-scale right channel: OVER lit for that block only.
    state.YellowSeg = false;
    Capture(0, 32767, 1024);
    // A bar jumps up to a louder block at once but sinks by at most 5 rows per block, so silence
    // after 181 gives 176 and not 0.
    EXPECT_EQ(form->Meter().Channel(MeterSide::Left).BarHeight, 176); // falls by 5
    EXPECT_EQ(form->Meter().Channel(MeterSide::Right).BarHeight, 255);
    EXPECT_EQ(canvas.Pixel(70, kBase - 150), kLitGreen);
    EXPECT_EQ(canvas.Pixel(70, kBase - 200), kDarkGreen);
    // Without the yellow zone green runs on up to row 228, and red still starts at row 229.
    EXPECT_EQ(canvas.Pixel(110, kBase - 228), kLitGreen);
    EXPECT_EQ(canvas.Pixel(110, kBase - 229), kLitRed);
    EXPECT_EQ(canvas.Pixel(110, kBase - 254), kLitRed);
    EXPECT_EQ(canvas.Pixel(110, kBase - 255), kWhite); // its marker
    EXPECT_EQ(canvas.Pixel(110, kBase - 256), kDarkRed);
    EXPECT_TRUE(form->Meter().OverLamp(MeterSide::Right)->isEnabled());
    EXPECT_EQ(form->Meter().OverLamp(MeterSide::Right)->palette().color(QPalette::Base),
              QColor(kLitRed));
    EXPECT_FALSE(form->Meter().OverLamp(MeterSide::Left)->isEnabled());
    // The largest 16-bit sample is one step short of 32768, about -0.0003 dB, which rounds to 0.0
    // in the read-out. It still lights the lamp.
    EXPECT_EQ(form->Meter().Readout(MeterSide::Right)->text(), QString("  0.0"));
    Capture(0, 0, 1024);
    EXPECT_FALSE(form->Meter().OverLamp(MeterSide::Right)->isEnabled());
    EXPECT_EQ(form->Meter().OverLamp(MeterSide::Right)->palette().color(QPalette::Base),
              QColor(kDarkRed));
}

// Follows one held peak through its countdown: one loud block, 74 silent ones that must still show
// the marker, then one that must not. The bar itself is gone long before, since 181 rows at 5 a
// block take 37 blocks.
TEST_F(MainWindowTest, HeldPeakMarkerStaysItsTimeThenGoes) {
    Create();
    ShowWindow();
    SystemPaint();
    state.YellowSeg = true;
    const Canvas& canvas = form->ClientCanvas();
    Capture(16384, 0, 1024); // held peak 181, marked in this block and the 74 after it
    for (int block = 1; block < 75; ++block) {
        Capture(0, 0, 1024);
        ASSERT_EQ(canvas.Pixel(65, kBase - 181), kWhite) << block;
    }
    // Height and countdown are already 0 although the last block still drew the marker: a block
    // draws first and counts down afterwards. The marker therefore disappears one block after the
    // fields are cleared.
    EXPECT_EQ(form->Meter().Channel(MeterSide::Left).HoldCount, 0);
    EXPECT_EQ(form->Meter().Channel(MeterSide::Left).HeldPeak, 0);
    Capture(0, 0, 1024); // no marker any more; the bar has fallen to 0
    EXPECT_EQ(form->Meter().Channel(MeterSide::Left).BarHeight, 0);
    EXPECT_EQ(canvas.Pixel(65, kBase - 181), kDarkYellow);
    EXPECT_EQ(canvas.Pixel(65, kBase - 1), kDarkGreen);
    // A steady input keeps what is drawn, marker included.
    for (int block = 0; block < 3; ++block) {
        // 3277 of 32768 is a tenth, or -20 dB, which is bar height 80: lit up to row 79 with the
        // marker on row 80.
        Capture(3277, 3277, 1024);
    }
    EXPECT_EQ(canvas.Pixel(65, kBase - 80), kWhite);
    EXPECT_EQ(canvas.Pixel(65, kBase - 79), kLitGreen);
    EXPECT_EQ(canvas.Pixel(110, kBase - 80), kWhite);
    QCoreApplication::processEvents();
    EXPECT_EQ(OnScreen().pixel(65, kBase - 79), kLitGreen);
    EXPECT_EQ(OnScreen().pixel(65, kBase - 181), kDarkYellow);
}

// The calibration is subtracted from the measured level. A block at -6.02 dB with calibration
// -6.0206 reads -6.02 + 6.0206 = 0 dB, so the left bar goes to 255, while the right one, read with
// 0 dB, stays at 181.
TEST_F(MainWindowTest, MeterReadsTheSetupDialogsCalibrationBoxes) {
    Create();
    ShowWindow();
    SystemPaint();
    setup.CalibrationLeft().setText("-6.0206"); // a -6 dB block reads full scale
    setup.CalibrationRight().setText("abc");    // not a number: red, 0 dB
    Capture(16384, 16384, 1024);
    EXPECT_EQ(form->Meter().Channel(MeterSide::Left).BarHeight, 255);
    EXPECT_EQ(form->Meter().Channel(MeterSide::Right).BarHeight, 181);
    EXPECT_EQ(setup.CalibrationRight().Colour(), BoxColour::Red);
    EXPECT_EQ(setup.CalibrationLeft().Colour(), BoxColour::Window);
    EXPECT_EQ(setup.CalibrationRight().palette().color(QPalette::Base), QColor(255, 0, 0));
    setup.CalibrationRight().setText("0");
    // The box turns back only when a block reads the corrected text, so a further capture is
    // needed before the colour can be checked.
    Capture(16384, 16384, 1024);
    EXPECT_EQ(setup.CalibrationRight().Colour(), BoxColour::Window);
}

// The meter takes up a box's text when a block arrives and not when the text is edited. Each stage
// therefore checks the colour twice, once straight after the edit, where it must be the old one,
// and once after a block.
TEST_F(MainWindowTest, ACalibrationTextTakesEffectAndColoursItsBoxOnTheNextBlock) {
    Create();
    ShowWindow();
    SystemPaint();
    CalibrationEdit& right = setup.CalibrationRight();
    right.setText("0"); // a -6 dB block reads 181
    Capture(16384, 16384, 1024);
    EXPECT_EQ(form->Meter().Channel(MeterSide::Right).BarHeight, 181);
    EXPECT_EQ(right.Colour(), BoxColour::Window);

    // A bad text: the box keeps its colour until the next block, which reads it as 0 dB and
    // turns the box red; the blocks after it keep both.
    right.setText("-6,0x");
    EXPECT_EQ(right.Colour(), BoxColour::Window);
    for (int block = 0; block < 2; ++block) {
        Capture(16384, 16384, 1024);
        EXPECT_EQ(form->Meter().Channel(MeterSide::Right).BarHeight, 181);
        EXPECT_EQ(right.Colour(), BoxColour::Red);
        EXPECT_EQ(right.palette().color(QPalette::Base), QColor(255, 0, 0));
    }

    // Corrected: the very next block reads the new calibration (the -6 dB block at full
    // scale) and gives the box its window colour back.
    right.setText("-6.0206");
    EXPECT_EQ(right.Colour(), BoxColour::Red);
    Capture(16384, 16384, 1024);
    EXPECT_EQ(form->Meter().Channel(MeterSide::Right).BarHeight, 255);
    EXPECT_EQ(right.Colour(), BoxColour::Window);

    // A settings file read (Load Settings): its calibration reaches the box at the next
    // paint and the meter at the next block (the bar falls 5 a block towards 181; under the
    // old calibration the block would hold it at 255). The load reopens the streams: the
    // blocks the reset hands back are silent and have already let the bar fall a little.
    WriteBytes(folder / "Other.ini", "[Meter]\nIPcalR=0\n");
    prompts.openAnswers.push_back(folder / "Other.ini");
    Ui().loadSettingsAction->trigger();
    // An empty queue shows that the load action asked for a file and took the answer. Otherwise
    // the checks below would be judging settings that were never loaded.
    ASSERT_TRUE(prompts.openAnswers.empty());
    // The paint carries the calibration from the state to the box, and the next block carries it
    // from the box to the meter. Without the paint the block would still be read with -6.0206.
    SystemPaint();
    EXPECT_EQ(right.Text(), "0");
    const std::int32_t loaded = form->Meter().Channel(MeterSide::Right).BarHeight;
    // Leaves room for two full steps of 5. From 185, for instance, the first block would stop at
    // 181, the level of the input, and the expected value of 180 would be wrong.
    ASSERT_GT(loaded, 181 + 10);
    Capture(16384, 16384, 1024);
    EXPECT_EQ(form->Meter().Channel(MeterSide::Right).BarHeight, loaded - 5);
    Capture(16384, 16384, 1024);
    EXPECT_EQ(form->Meter().Channel(MeterSide::Right).BarHeight, loaded - 10);
}

// ---------------------------------------------------------------- lifecycle

TEST_F(MainWindowTest, CreationSetsStartValuesAndOpensTheStreams) {
    // A settings file that asks for odd things: start-up still leaves the output off.
    WriteBytes(SettingsFile(), "[Form]\nleft=123\ntop=77\nSampleRate=44100\n"
                               "[Meter]\nIPcalL=-2.5\nOn Top=0\n");
    // The settings file has to be on disk before this call, because it is read while the window is
    // being created.
    Create();
    EXPECT_EQ(state.Frequency, 1000);
    EXPECT_FALSE(state.GeneratorOn);
    EXPECT_FALSE(state.FreqRunActive);
    EXPECT_FALSE(state.OnTop);
    EXPECT_EQ(state.FormLeft, 123);
    EXPECT_EQ(state.FormTop, 77);
    EXPECT_EQ(state.SampleRate, 44100);
    EXPECT_EQ(state.IPcalL, "-2.5");
    EXPECT_EQ(form->Meter().Channel(MeterSide::Left).BarHeight, 0);
    EXPECT_EQ(form->Meter().Channel(MeterSide::Right).BarHeight, 0);
    EXPECT_NE(state.OpenInput, nullptr);
    EXPECT_NE(state.OpenOutput, nullptr);
    EXPECT_EQ(device->CaptureOpens(), 1);
    // The stream runs at the rate from the file and not at the default of 48000. With a single
    // opening counted, the settings must have been read before the stream was opened.
    EXPECT_EQ(device->CaptureRate(), 44100);
    EXPECT_EQ(form->windowTitle(), QString("  Sonivel"));
    EXPECT_TRUE(prompts.messages.empty());
    EXPECT_TRUE(prompts.fatals.empty());
}

// Creation alone must not write a file; closing the window does, with the defaults that were in
// use.
TEST_F(MainWindowTest, WithoutSettingsFileTheDefaultsApplyAndCloseCreatesIt) {
    Create();
    EXPECT_EQ(state.FormLeft, 200);
    EXPECT_EQ(state.FormTop, 200);
    EXPECT_EQ(state.SampleRate, 48000);
    EXPECT_DOUBLE_EQ(state.GenLevel, -10.0);
    EXPECT_FALSE(std::filesystem::exists(SettingsFile()));
    ShowWindow();
    EXPECT_TRUE(form->close());
    const std::string written = ReadBytes(SettingsFile());
    EXPECT_NE(written.find("SampleRate=48000"), std::string::npos) << written;
    EXPECT_NE(written.find("left=200"), std::string::npos) << written;
    // Closing the window does not call the quit function itself; the Exit action does, as its own
    // test shows.
    EXPECT_EQ(quitCalls, 0);
}

TEST_F(MainWindowTest, CloseWritesTheSettingsOnce) {
    Create();
    ShowWindow();
    state.SampleRate = 96000;
    EXPECT_TRUE(form->close());
    EXPECT_NE(ReadBytes(SettingsFile()).find("SampleRate=96000"), std::string::npos);
    // The file is deleted so that a second write would show up as the file coming back. Running
    // the event loop gives any write posted by the close a chance to happen.
    std::filesystem::remove(SettingsFile());
    QCoreApplication::processEvents();
    EXPECT_FALSE(std::filesystem::exists(SettingsFile()));
    EXPECT_TRUE(prompts.errorBoxes.empty());
}

// Exit writes the settings and asks the program to quit, and the window is closed afterwards as
// well. Both paths can save, so the second must notice that the first has already done it, or it
// would overwrite the file.
TEST_F(MainWindowTest, ExitWritesTheSettingsOnceAndEndsTheLoop) {
    Create();
    ShowWindow();
    state.IPcalR = "1.5";
    Ui().exitAction->trigger();
    EXPECT_EQ(quitCalls, 1);
    EXPECT_NE(ReadBytes(SettingsFile()).find("IPcalR=1.5"), std::string::npos);
    // The window closing as the loop ends writes nothing more.
    std::filesystem::remove(SettingsFile());
    form->close();
    EXPECT_FALSE(std::filesystem::exists(SettingsFile()));
    EXPECT_TRUE(prompts.errorBoxes.empty());
}

// The settings folder does not exist, so both ways of ending the program fail to save. Each must
// show one error box and still finish: Exit calls quit, and close is accepted and hides the
// window.
TEST_F(MainWindowTest, UnwritableSettingsAreReportedAndTheProgramStillEnds) {
    const std::string missing = folder / "no-such-folder";
    Create(missing);
    ShowWindow();
    Ui().exitAction->trigger();
    ASSERT_EQ(prompts.errorBoxes.size(), 1u);
    EXPECT_EQ(prompts.errorBoxes[0], "Unable to write to " + missing + "/Default.ini.");
    EXPECT_EQ(quitCalls, 1);

    // Emptied so that the count of one below belongs to the second window alone.
    prompts.errorBoxes.clear();
    Create(missing);
    ShowWindow();
    EXPECT_TRUE(form->close());
    ASSERT_EQ(prompts.errorBoxes.size(), 1u);
    EXPECT_EQ(prompts.errorBoxes[0], "Unable to write to " + missing + "/Default.ini.");
    EXPECT_FALSE(form->isVisible());
}

// Activation treats the state as the master copy: the window goes back to the stored position, and
// the three calibration boxes get the stored texts. A drag or a typed text that has not reached
// the state is overwritten.
TEST_F(MainWindowTest, ActivationMovesTheWindowAndCopiesTheCalibrations) {
    Create();
    ShowWindow();
    state.FormLeft = 31;
    state.FormTop = 42;
    state.IPcalL = "-1.5";
    state.IPcalR = "2";
    state.OPcal = "-0.5";
    form->move(300, 300); // dragged
    setup.CalibrationLeft().setText("typed");
    QEvent activate(QEvent::WindowActivate);
    // The event is sent straight to the window, so the handler has run when the call returns,
    // whatever the platform does about real focus.
    QCoreApplication::sendEvent(form.get(), &activate);
    EXPECT_EQ(form->pos(), QPoint(31, 42));
    // The position the settings carry is the one it moved to.
    prompts.saveAnswers.push_back(folder / "placed.cfg");
    Ui().saveSettingsAction->trigger();
    const std::string saved = ReadBytes(folder / "placed.cfg");
    // The line breaks on both sides make this match a whole line, so left=310 would not pass for
    // left=31.
    EXPECT_NE(saved.find("\r\nleft=31\r\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("\r\ntop=42\r\n"), std::string::npos) << saved;
    EXPECT_EQ(setup.CalibrationLeft().text(), QString("-1.5"));
    EXPECT_EQ(setup.CalibrationRight().text(), QString("2"));
    EXPECT_EQ(setup.CalibrationOutput().text(), QString("-0.5"));
}

// A system paint also copies the calibrations to the boxes and applies the on-top setting, but
// unlike activation it leaves the window where it is.
TEST_F(MainWindowTest, PaintCopiesTheCalibrationsAndAppliesOnTopInPlace) {
    Create();
    ShowWindow();
    state.IPcalL = "3";
    state.IPcalR = "-3";
    state.OPcal = "1";
    setup.CalibrationLeft().setText("typed");
    setup.CalibrationOutput().setText("typed");
    const QPoint where = form->pos();
    state.OnTop = true;
    SystemPaint();
    EXPECT_EQ(setup.CalibrationLeft().text(), QString("3"));
    EXPECT_EQ(setup.CalibrationRight().text(), QString("-3"));
    EXPECT_EQ(setup.CalibrationOutput().text(), QString("1"));
    EXPECT_TRUE(OnTop());
    // Changing a widget's window flags in Qt hides the window, and showing it again can move it.
    // Visibility and position are therefore checked after switching the setting on and again after
    // switching it off.
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->pos(), where);
    state.OnTop = false;
    SystemPaint();
    EXPECT_FALSE(OnTop());
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->pos(), where);
}

// ---------------------------------------------------------------- error guard

TEST(ErrorGuard, ShowsTheMessageWithItsFullStopAndGoesOn) {
    RecordingPrompts prompts;
    // Sends the error boxes to the recording prompts while it exists. Being an optional, it can be
    // ended before the test does, and being declared after the prompts, it is also destroyed
    // before them if the test stops early.
    std::optional<ErrorBoxRoute> route(std::in_place, prompts);
    bool after = false;
    // The guard returns false when the function throws and true when it runs to its end, so a
    // caller can tell whether the work was completed. The exception itself does not get past it.
    EXPECT_FALSE(RunGuarded([&] {
        throw ConvertError("'abc' is not a valid integer value");
        after = true; // skipped
    }));
    EXPECT_FALSE(after);
    EXPECT_FALSE(RunGuarded([] { throw WriteError("Unable to write to /x/Default.ini"); }));
    EXPECT_FALSE(RunGuarded([] { throw Error("List index out of bounds (3)"); }));
    // A plain standard exception is caught like the program's own error types. Its message ends in
    // a blank and gets no full stop, and neither does the one ending in a bracket; the two that
    // end in a letter do.
    EXPECT_FALSE(RunGuarded([] { throw std::runtime_error("ends with a blank "); }));
    EXPECT_TRUE(RunGuarded([&] { after = true; }));
    EXPECT_TRUE(after);
    route.reset();
    EXPECT_EQ(prompts.errorBoxes,
              (std::vector<std::string>{"'abc' is not a valid integer value.",
                                        "Unable to write to /x/Default.ini.",
                                        "List index out of bounds (3)", "ends with a blank "}));
}

// ---------------------------------------------------------------- generator operations

TEST_F(MainWindowTest, StepLevelClampsAndRewritesTheDisplay) {
    Create();
    const struct {
        double start;
        double step;
        double level;
        const char* text;
    } cases[] = {
        {-10.0, 10.0, 0.0, "  0.0"},      {0.0, 10.0, 0.0, "  0.0"},
        {-45.0, -10.0, -50.0, "  -50.0"}, {-10.0, 0.0, -10.0, "  -10.0"},
        {-12.34, 0.0, -12.34, "  -12.3"}, {-75.0, 0.0, -50.0, "  -50.0"},
        {5.0, 0.0, 0.0, "  0.0"},         {-3.0, -0.5, -3.5, "  -3.5"},
    };
    // The level is set directly and then stepped, so a start value outside -50 to 0 can be tried
    // as well. From -75 a step of 0 still gives -50, as the limits apply to the result even when
    // nothing is added.
    for (const auto& c : cases) {
        state.GenLevel = c.start;
        Generator().StepLevel(c.step);
        // Only the displayed text is rounded to one decimal. A level of -12.34 is shown as -12.3
        // but kept in full, so repeated steps do not pile up rounding errors.
        EXPECT_DOUBLE_EQ(state.GenLevel, c.level) << c.start << " " << c.step;
        EXPECT_EQ(Ui().levelBox->text(), QString(c.text)) << c.start << " " << c.step;
    }
}

// Frequency texts are set flush right in seven characters: shorter ones get blanks in front,
// longer ones keep their last seven, so 12345678 becomes 2345678 and an empty text becomes seven
// blanks. Aligning the whole list rewrites its entries but must keep the selected one.
TEST_F(MainWindowTest, FrequencyTextsAlignAndSelectWithoutTyping) {
    EXPECT_EQ(AlignFreqText("1000"), "   1000");
    EXPECT_EQ(AlignFreqText("  90"), "     90");
    EXPECT_EQ(AlignFreqText("1234567"), "1234567");
    EXPECT_EQ(AlignFreqText("12345678"), "2345678");
    EXPECT_EQ(AlignFreqText(""), "       ");

    Create();
    Generator().SetFreqEntries({"20000", " 1000", "  90"});
    // Set by hand to match the three entries placed in the list just before.
    state.FreqCount = 3;
    Generator().SetFreqIndex(1);
    EXPECT_EQ(Generator().FreqText(), " 1000");
    Generator().AlignFreqList();
    EXPECT_EQ(Generator().FreqEntries(),
              (std::vector<std::string>{"  20000", "   1000", "     90"}));
    // The entry is still selected although its text has changed from five to seven characters, so
    // the selection has to go by position and not by the old text.
    EXPECT_EQ(Generator().FreqIndex(), 1);
    EXPECT_EQ(Generator().FreqText(), "   1000");
    Generator().SetFreqIndex(7); // names no entry
    // An index beyond the last entry is not clamped to it but clears the selection, and the text
    // becomes empty with it.
    EXPECT_EQ(Generator().FreqIndex(), -1);
    EXPECT_EQ(Generator().FreqText(), "");
}

// Needs no main window, so it does without the fixture and builds the box directly.
TEST(AboutBox, TitleSizeAndVersionLine) {
    AboutBox about;
    EXPECT_EQ(about.windowTitle(), QString("About Sonivel"));
    // With the settings line, the licence and a Close button below the texts.
    EXPECT_EQ(about.size(), QSize(351, 232));
    EXPECT_EQ(testing::FindControl<QLabel>(about, "productLine")->text(),
              QString("Sonivel Version 1.25"));
}

} // namespace
} // namespace sonivel::testing
