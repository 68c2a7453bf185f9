/*
 * Collects typed pointers to one window's controls, its timer and its menu commands, so that a
 * test can click, read or trigger them directly. Construction does all the lookups, one for each
 * member, and nothing is looked up again afterwards. The pointers are plain and own nothing, so a
 * set belongs to one window and must not be used once that window is destroyed.
 */
#pragma once
// The main window's controls and menu commands as tests reach them: found by object name,
// so the window keeps them private. Throws when one is missing (a renamed object shows at
// once instead of as a null pointer).

#include "find_control.hpp"

#include "ui/speed_button.hpp"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QObject>
#include <QPushButton>
#include <QTimer>

namespace sonivel::testing {

// A copy refers to the same controls as the original. Adding a control takes two edits, a member
// and its initializer in the constructor: without the initializer the pointer would hold an
// indeterminate value and no lookup would report the missing object.
struct MainWindowWidgets {
    // The window must have created and named its children before this runs. Members are
    // initialized in the order they are declared, whatever the order of this list, so with several
    // names missing the first one declared ends the construction. The compiler cannot check the
    // name strings against the window.
    explicit MainWindowWidgets(const QObject& window)
        : settingsFileLabel(FindControl<QLabel>(window, "settingsFileLabel"))
        , saveOnExitBox(FindControl<QCheckBox>(window, "SaveOnExit"))
        , sampleRateLabel(FindControl<QLabel>(window, "sampleRateLabel"))
        , freqListLabel(FindControl<QLabel>(window, "freqListLabel"))
        , freqListAdd(FindControl<QPushButton>(window, "freqListAdd"))
        , freqListDelete(FindControl<QPushButton>(window, "freqListDelete"))
        , freqBox(FindControl<QComboBox>(window, "freqBox"))
        , freqLabel(FindControl<QLabel>(window, "freqLabel"))
        , freqStepUp(FindControl<QPushButton>(window, "freqStepUp"))
        , freqStepDown(FindControl<QPushButton>(window, "freqStepDown"))
        , freqUp1000(FindControl<QPushButton>(window, "freqUp1000"))
        , freqUp100(FindControl<QPushButton>(window, "freqUp100"))
        , freqUp10(FindControl<QPushButton>(window, "freqUp10"))
        , freqUp1(FindControl<QPushButton>(window, "freqUp1"))
        , freqDown1000(FindControl<QPushButton>(window, "freqDown1000"))
        , freqDown100(FindControl<QPushButton>(window, "freqDown100"))
        , freqDown10(FindControl<QPushButton>(window, "freqDown10"))
        , freqDown1(FindControl<QPushButton>(window, "freqDown1"))
        , freqPreset1000(FindControl<QPushButton>(window, "freqPreset1000"))
        , levelLabel(FindControl<QLabel>(window, "levelLabel"))
        , levelBox(FindControl<QLineEdit>(window, "levelBox"))
        , levelUp10(FindControl<QPushButton>(window, "levelUp10"))
        , levelUp1(FindControl<QPushButton>(window, "levelUp1"))
        , levelUpTenth(FindControl<QPushButton>(window, "levelUpTenth"))
        , levelDown10(FindControl<QPushButton>(window, "levelDown10"))
        , levelDown1(FindControl<QPushButton>(window, "levelDown1"))
        , levelDownTenth(FindControl<QPushButton>(window, "levelDownTenth"))
        , levelPresetZero(FindControl<QPushButton>(window, "levelPresetZero"))
        , levelPresetMinus10(FindControl<QPushButton>(window, "levelPresetMinus10"))
        , freqRun(FindControl<QPushButton>(window, "freqRun"))
        , stepTimeLabel(FindControl<QLabel>(window, "stepTimeLabel"))
        , stepTimeBox(FindControl<QLineEdit>(window, "stepTimeBox"))
        , freqRunTimer(FindControl<QTimer>(window, "freqRunTimer"))
        , muteLabel(FindControl<QLabel>(window, "muteLabel"))
        , muteLeft(FindControl<SpeedButton>(window, "muteLeft"))
        , swapChannels(FindControl<QPushButton>(window, "swapChannels"))
        , muteRight(FindControl<SpeedButton>(window, "muteRight"))
        , outputLabel(FindControl<QLabel>(window, "outputLabel"))
        , outputOff(FindControl<SpeedButton>(window, "outputOff"))
        , outputOn(FindControl<SpeedButton>(window, "outputOn"))
        , setupAction(FindControl<QAction>(window, "setupAction"))
        , clearFreqListAction(FindControl<QAction>(window, "clearFreqListAction"))
        , standardFreqListAction(FindControl<QAction>(window, "standardFreqListAction"))
        , loadSettingsAction(FindControl<QAction>(window, "loadSettingsAction"))
        , saveSettingsAction(FindControl<QAction>(window, "saveSettingsAction"))
        , exitAction(FindControl<QAction>(window, "exitAction"))
        , aboutAction(FindControl<QAction>(window, "aboutAction"))
        , helpAction(FindControl<QAction>(window, "helpAction"))
        , measureResponseAction(FindControl<QAction>(window, "measureResponseAction"))
        , soundCardTestAction(FindControl<QAction>(window, "soundCardTestAction"))
        , logReadoutsAction(FindControl<QAction>(window, "logReadoutsAction")) {}

    // Generator panel.
    QLabel* settingsFileLabel;
    // Looked up as "SaveOnExit", the one object name here that differs from its member's name. Qt
    // compares object names by case, so the string has to keep its capital S.
    QCheckBox* saveOnExitBox;
    QLabel* sampleRateLabel;
    QLabel* freqListLabel;
    // click() does nothing on a disabled button, here as on the other buttons, so a click without
    // effect may only mean that isEnabled() is false.
    QPushButton* freqListAdd;
    QPushButton* freqListDelete;
    // Setting the index from a test emits currentIndexChanged() when it changes, but not
    // activated(), which Qt keeps for a choice made by the user.
    QComboBox* freqBox;
    QLabel* freqLabel;
    QPushButton* freqStepUp;
    QPushButton* freqStepDown;
    QPushButton* freqUp1000;
    QPushButton* freqUp100;
    QPushButton* freqUp10;
    QPushButton* freqUp1;
    QPushButton* freqDown1000;
    QPushButton* freqDown100;
    QPushButton* freqDown10;
    QPushButton* freqDown1;
    QPushButton* freqPreset1000;
    QLabel* levelLabel;
    // Holds text, so a test converts it before comparing numbers. setText() emits textChanged()
    // but neither textEdited() nor editingFinished(); those need key events or a change of focus.
    QLineEdit* levelBox;
    QPushButton* levelUp10;
    QPushButton* levelUp1;
    QPushButton* levelUpTenth;
    QPushButton* levelDown10;
    QPushButton* levelDown1;
    QPushButton* levelDownTenth;
    QPushButton* levelPresetZero;
    QPushButton* levelPresetMinus10;
    QPushButton* freqRun;
    QLabel* stepTimeLabel;
    QLineEdit* stepTimeBox;
    // A QObject but no widget, which a search limited to widgets would miss. It fires only while
    // its thread processes events, so a test that blocks sees no timeout.
    QTimer* freqRunTimer;
    QLabel* muteLabel;
    // The type here and the template argument in the constructor change together; swapChannels,
    // declared between the two mute buttons, is a plain QPushButton instead.
    SpeedButton* muteLeft;
    QPushButton* swapChannels;
    SpeedButton* muteRight;
    QLabel* outputLabel;
    SpeedButton* outputOff;
    SpeedButton* outputOn;
    // Menus.
    QAction* setupAction;
    // trigger() reaches a command without opening its menu. Directly connected slots run before it
    // returns, so one that opens a modal dialog with exec() holds the test until the dialog
    // closes.
    QAction* clearFreqListAction;
    QAction* standardFreqListAction;
    QAction* loadSettingsAction;
    QAction* saveSettingsAction;
    QAction* exitAction;
    QAction* aboutAction;
    QAction* helpAction;
    QAction* measureResponseAction;
    QAction* soundCardTestAction;
    QAction* logReadoutsAction;
};

} // namespace sonivel::testing
