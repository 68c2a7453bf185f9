#pragma once
// SetupDialog: the set-up dialog. Created once at start-up and kept, hidden except while it is
// shown modally by the "Set-up" command. Its three calibration boxes are live inputs: the
// meter reads calibrationLeft (left) and calibrationRight (right) on the first captured block
// after their text changed, the
// generator reads calibrationOutput whenever it builds the tone, and the main window copies the
// stored calibration texts into them on every paint and activation.
//
// From top to bottom: the meter group (calibration, input device), the generator group
// between two bevels (calibration, output device), the sample rate, the two check boxes
// side by side and the OK button; below them a status line names the sound system in use.
// There is no Cancel button: the close box cancels.
//
// GUI thread only.

#include "core/geometry.hpp"
#include "meter/analysis.hpp"

#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sonivel {

// An edit box holding a calibration in dB; shows the window colour or red.
class CalibrationEdit : public QLineEdit, public CalibrationBox {
    Q_OBJECT
public:
    CalibrationEdit(const QString& text, QWidget* parent);

    std::string Text() const override;
    void SetColour(BoxColour colour) override;
    BoxColour Colour() const { return colour_; }
    void SetText(const std::string& text);

private:
    BoxColour colour_ = BoxColour::Window;
    QColor windowColour_;
};

// A drop-down list with an editable text field. Its selected entry is the one last picked
// from the list or selected by code; text typed into the field selects no entry (−1).
class DropDownList : public QComboBox {
    Q_OBJECT
public:
    explicit DropDownList(QWidget* parent);

    // Replaces the entries (nothing selected afterwards, the field empty).
    void SetEntries(const std::vector<std::string>& entries);
    // Selects entry `index`; an index with no entry selects none and empties the field.
    void Select(int index);
    // The selected entry, or −1.
    int SelectedIndex() const;
    // The text of entry `index`; empty when there is no such entry.
    std::string EntryText(int index) const;

private:
    bool typed_ = false;
};

// The rates the rate box offers, by entry.
inline constexpr std::array<std::int32_t, 4> kRateBoxRates = kSupportedRates;

class SetupDialog : public QDialog {
    Q_OBJECT
public:
    explicit SetupDialog(QWidget* parent = nullptr);

    // The close handler: runs on every close of the dialog (OK, the close box, Escape),
    // before the dialog's result is acted on. Null: nothing runs.
    void SetCloseHandler(std::function<void()> handler);

    // The OK button: closes the dialog with the result OK.
    void OnOk();

    // The rate box's entry for a rate (−1 for a rate it does not offer), and the rate of
    // its selected entry (0 when no entry is selected).
    static int RateEntry(std::int32_t rate);
    std::int32_t SelectedRate() const;

    // The boxes the main window fills before the dialog shows and reads when it closes.
    CalibrationEdit& CalibrationLeft() const { return *calibrationLeft_; }
    CalibrationEdit& CalibrationRight() const { return *calibrationRight_; }
    CalibrationEdit& CalibrationOutput() const { return *calibrationOutput_; }
    DropDownList& InputDevices() const { return *inputDevices_; }
    DropDownList& OutputDevices() const { return *outputDevices_; }
    DropDownList& RateBox() const { return *rateBox_; }
    QCheckBox& OnTopBox() const { return *onTopBox_; }
    QCheckBox& YellowSegBox() const { return *yellowSegBox_; }

    // Shows the line (cut with "…" when too long; the whole line is its tool tip).
    void SetSoundSystemLine(const std::string& line);

public slots:
    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The controls, each with its object name (tests find them by it).
    // Meter group.
    QLabel* meterGroupLabel_ = nullptr;           // " Level Meter "
    QLabel* meterCalibrationLabel_ = nullptr;     // "Calibration:"
    QLabel* meterFineAdjustLabel_ = nullptr;      // "Fine Adjust by"
    CalibrationEdit* calibrationLeft_ = nullptr;  // meter calibration, left channel (IPcalL)
    QLabel* calibrationLeftUnit_ = nullptr;       // "dB Left"
    CalibrationEdit* calibrationRight_ = nullptr; // meter calibration, right channel (IPcalR)
    QLabel* calibrationRightUnit_ = nullptr;      // "dB Right"
    QLabel* inputDeviceLabel_ = nullptr;          // "Input Device"
    DropDownList* inputDevices_ = nullptr;
    // Generator group.
    QFrame* generatorTopBevel_ = nullptr;
    QLabel* generatorGroupLabel_ = nullptr;        // " Generator "
    QLabel* generatorFineAdjustLabel_ = nullptr;   // "Fine Adjust by"
    CalibrationEdit* calibrationOutput_ = nullptr; // generator calibration (OPcal)
    QLabel* calibrationOutputUnit_ = nullptr;      // "dB"
    QLabel* generatorNoteLabel_ = nullptr;         // "Turn generator off/on to take effect"
    QLabel* outputDeviceLabel_ = nullptr;          // "Output Device"
    DropDownList* outputDevices_ = nullptr;
    QFrame* generatorBottomBevel_ = nullptr;
    // Rate, switches, OK.
    QLabel* rateLabel_ = nullptr; // "Sample Rate"
    DropDownList* rateBox_ = nullptr;
    QCheckBox* onTopBox_ = nullptr;
    QCheckBox* yellowSegBox_ = nullptr;
    QPushButton* okButton_ = nullptr; // "OK"
    // The status line at the bottom: "Sound system: PulseAudio 16.1 on PipeWire 0.3.65".
    QLabel* soundSystemLine_ = nullptr;

    std::function<void()> closeHandler_;
};

} // namespace sonivel
