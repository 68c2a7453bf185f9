#pragma once
// The main window's controls and menu commands as tests reach them: found by object name,
// so the window keeps them private. Throws when one is missing (a renamed object shows at
// once instead of as a null pointer).

#include "ui/speed_button.hpp"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QObject>
#include <QPushButton>
#include <QTimer>

#include <stdexcept>
#include <string>

namespace sonivel::testing {

template <class T>
T* FindNamed(const QObject& root, const char* name) {
    T* found = root.findChild<T*>(QString::fromLatin1(name));
    if (found == nullptr) {
        throw std::logic_error(std::string("no object named ") + name);
    }
    return found;
}

struct MainWindowWidgets {
    explicit MainWindowWidgets(const QObject& window)
        : settingsFileLabel(FindNamed<QLabel>(window, "settingsFileLabel"))
        , saveOnExitBox(FindNamed<QCheckBox>(window, "SaveOnExit"))
        , sampleRateLabel(FindNamed<QLabel>(window, "sampleRateLabel"))
        , freqListLabel(FindNamed<QLabel>(window, "freqListLabel"))
        , freqListAdd(FindNamed<QPushButton>(window, "freqListAdd"))
        , freqListDelete(FindNamed<QPushButton>(window, "freqListDelete"))
        , freqBox(FindNamed<QComboBox>(window, "freqBox"))
        , freqLabel(FindNamed<QLabel>(window, "freqLabel"))
        , freqStepUp(FindNamed<QPushButton>(window, "freqStepUp"))
        , freqStepDown(FindNamed<QPushButton>(window, "freqStepDown"))
        , freqUp1000(FindNamed<QPushButton>(window, "freqUp1000"))
        , freqUp100(FindNamed<QPushButton>(window, "freqUp100"))
        , freqUp10(FindNamed<QPushButton>(window, "freqUp10"))
        , freqUp1(FindNamed<QPushButton>(window, "freqUp1"))
        , freqDown1000(FindNamed<QPushButton>(window, "freqDown1000"))
        , freqDown100(FindNamed<QPushButton>(window, "freqDown100"))
        , freqDown10(FindNamed<QPushButton>(window, "freqDown10"))
        , freqDown1(FindNamed<QPushButton>(window, "freqDown1"))
        , freqPreset1000(FindNamed<QPushButton>(window, "freqPreset1000"))
        , levelLabel(FindNamed<QLabel>(window, "levelLabel"))
        , levelBox(FindNamed<QLineEdit>(window, "levelBox"))
        , levelUp10(FindNamed<QPushButton>(window, "levelUp10"))
        , levelUp1(FindNamed<QPushButton>(window, "levelUp1"))
        , levelUpTenth(FindNamed<QPushButton>(window, "levelUpTenth"))
        , levelDown10(FindNamed<QPushButton>(window, "levelDown10"))
        , levelDown1(FindNamed<QPushButton>(window, "levelDown1"))
        , levelDownTenth(FindNamed<QPushButton>(window, "levelDownTenth"))
        , levelPresetZero(FindNamed<QPushButton>(window, "levelPresetZero"))
        , levelPresetMinus10(FindNamed<QPushButton>(window, "levelPresetMinus10"))
        , freqRun(FindNamed<QPushButton>(window, "freqRun"))
        , stepTimeLabel(FindNamed<QLabel>(window, "stepTimeLabel"))
        , stepTimeBox(FindNamed<QLineEdit>(window, "stepTimeBox"))
        , freqRunTimer(FindNamed<QTimer>(window, "freqRunTimer"))
        , muteLabel(FindNamed<QLabel>(window, "muteLabel"))
        , muteLeft(FindNamed<SpeedButton>(window, "muteLeft"))
        , swapChannels(FindNamed<QPushButton>(window, "swapChannels"))
        , muteRight(FindNamed<SpeedButton>(window, "muteRight"))
        , outputLabel(FindNamed<QLabel>(window, "outputLabel"))
        , outputOff(FindNamed<SpeedButton>(window, "outputOff"))
        , outputOn(FindNamed<SpeedButton>(window, "outputOn"))
        , setupAction(FindNamed<QAction>(window, "setupAction"))
        , clearFreqListAction(FindNamed<QAction>(window, "clearFreqListAction"))
        , standardFreqListAction(FindNamed<QAction>(window, "standardFreqListAction"))
        , loadSettingsAction(FindNamed<QAction>(window, "loadSettingsAction"))
        , saveSettingsAction(FindNamed<QAction>(window, "saveSettingsAction"))
        , exitAction(FindNamed<QAction>(window, "exitAction"))
        , aboutAction(FindNamed<QAction>(window, "aboutAction"))
        , helpAction(FindNamed<QAction>(window, "helpAction"))
        , measureResponseAction(FindNamed<QAction>(window, "measureResponseAction"))
        , logReadoutsAction(FindNamed<QAction>(window, "logReadoutsAction")) {}

    // Generator panel.
    QLabel* settingsFileLabel;
    QCheckBox* saveOnExitBox;
    QLabel* sampleRateLabel;
    QLabel* freqListLabel;
    QPushButton* freqListAdd;
    QPushButton* freqListDelete;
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
    QTimer* freqRunTimer;
    QLabel* muteLabel;
    SpeedButton* muteLeft;
    QPushButton* swapChannels;
    SpeedButton* muteRight;
    QLabel* outputLabel;
    SpeedButton* outputOff;
    SpeedButton* outputOn;
    // Menus.
    QAction* setupAction;
    QAction* clearFreqListAction;
    QAction* standardFreqListAction;
    QAction* loadSettingsAction;
    QAction* saveSettingsAction;
    QAction* exitAction;
    QAction* aboutAction;
    QAction* helpAction;
    QAction* measureResponseAction;
    QAction* logReadoutsAction;
};

} // namespace sonivel::testing
