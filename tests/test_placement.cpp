// Where a window with a saved position is placed: a title bar the user could not reach is
// pulled onto the nearest screen; a reachable one keeps its place.

#include "ui/placement.hpp"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace sonivel {
namespace {

struct PlacementCase {
    std::string what;
    QPoint saved;
    QList<QRect> areas;
    QPoint expected;
};

TEST(Placement, OutOfReachPositionsArePulledOntoTheNearestScreen) {
    const QSize frame(381, 530);
    const int title = 30;
    // One 1920 x 1080 screen whose free area leaves a 40-pixel panel at the bottom.
    const QRect one(0, 0, 1920, 1040);
    // Two screens side by side; the right one is smaller and lower.
    const QRect left(0, 0, 1920, 1040);
    const QRect right(1920, 200, 1280, 984);
    const std::vector<PlacementCase> cases = {
        {"on the screen", {200, 200}, {one}, {200, 200}},
        {"at the origin", {0, 0}, {one}, {0, 0}},
        {"negative", {-500, -300}, {one}, {0, 0}},
        {"just above the top", {100, -1}, {one}, {100, 0}},
        {"huge", {100000, 90000}, {one}, {1920 - 381, 1040 - 530}},
        {"near the int limits", {INT_MAX - 5, INT_MIN + 5}, {one}, {1920 - 381, 0}},
        {"partly off the left, enough title bar to grab", {-300, 100}, {one}, {-300, 100}},
        {"partly off the right, enough title bar to grab",
         {1920 - 40, 100},
         {one},
         {1920 - 40, 100}},
        {"too little title bar on the right", {1920 - 39, 100}, {one}, {1920 - 381, 100}},
        {"title bar below the free area", {300, 1040 - 29}, {one}, {300, 1040 - 530}},
        {"window bottom hidden, title bar free", {300, 900}, {one}, {300, 900}},
        {"on a second screen that is gone", {2500, 400}, {one}, {1920 - 381, 400}},
        {"on the second screen", {2500, 400}, {left, right}, {2500, 400}},
        {"above the lower right screen", {2500, 50}, {left, right}, {2500, 200}},
        {"far right of both", {9000, 500}, {left, right}, {3200 - 381, 500}},
        {"no screens known", {-5000, -5000}, {}, {-5000, -5000}},
        {"a screen smaller than the window", {-50, -50}, {QRect(0, 0, 300, 400)}, {0, 0}},
    };
    for (const PlacementCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ReachablePosition(c.saved, frame, title, c.areas), c.expected);
    }
}

TEST(Placement, AWindowNotYetShownIsPlacedOnThisDesktopsScreens) {
    QWidget window;
    window.resize(381, 500);
    EXPECT_EQ(ReachablePosition(window, QPoint(10, 20)), QPoint(10, 20));
    const QPoint pulled = ReachablePosition(window, QPoint(-10000, 50000));
    bool onSomeScreen = false;
    for (const QScreen* screen : QGuiApplication::screens()) {
        onSomeScreen = onSomeScreen || screen->availableGeometry().contains(pulled);
    }
    EXPECT_TRUE(onSomeScreen) << pulled.x() << "," << pulled.y();
}

} // namespace
} // namespace sonivel
