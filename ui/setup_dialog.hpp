#pragma once
// SetupDialog: the set-up dialog. Created once at start-up and kept, hidden except while it is
// shown modally by the "Set-up" command. Its three calibration boxes are live inputs: the
// meter reads calibrationLeft (left) and calibrationRight (right) on every captured block, the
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

    // Meter group.
    QLabel* meterGroupLabel;           // " Level Meter "
    QLabel* meterCalibrationLabel;     // "Calibration:"
    QLabel* meterFineAdjustLabel;      // "Fine Adjust by"
    CalibrationEdit* calibrationLeft;  // meter calibration, left channel (IPcalL)
    QLabel* calibrationLeftUnit;       // "dB Left"
    CalibrationEdit* calibrationRight; // meter calibration, right channel (IPcalR)
    QLabel* calibrationRightUnit;      // "dB Right"
    QLabel* inputDeviceLabel;          // "Input Device"
    DropDownList* inputDevices;
    // Generator group.
    QFrame* generatorTopBevel;
    QLabel* generatorGroupLabel;        // " Generator "
    QLabel* generatorFineAdjustLabel;   // "Fine Adjust by"
    CalibrationEdit* calibrationOutput; // generator calibration (OPcal)
    QLabel* calibrationOutputUnit;      // "dB"
    QLabel* generatorNoteLabel;         // "Turn generator off/on to take effect"
    QLabel* outputDeviceLabel;          // "Output Device"
    DropDownList* outputDevices;
    QFrame* generatorBottomBevel;
    // Rate, switches, OK.
    QLabel* rateLabel; // "Sample Rate"
    DropDownList* rateBox;
    QCheckBox* onTopBox;
    QCheckBox* yellowSegBox;
    QPushButton* okButton; // "OK"
    // The status line at the bottom: "Sound system: PulseAudio 16.1 on PipeWire 0.3.65".
    QLabel* soundSystemLine;

    // Shows the line (cut with "…" when too long; the whole line is its tool tip).
    void SetSoundSystemLine(const std::string& line);

public slots:
    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::function<void()> closeHandler_;
};

} // namespace sonivel
