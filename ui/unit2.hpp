#pragma once
// TForm2: the set-up dialog. Created once at start-up and kept, hidden except while it is
// shown modally by the "Set-up" command. Its three calibration boxes are live inputs: the
// meter reads Edit1 (left) and Edit3 (right) on every captured block, the generator reads
// Edit2 whenever it builds the tone, and the main window copies the stored calibration
// texts into them on every paint and activation.
//
// GUI thread only.

#include "meter/analysis.hpp"

#include <QColor>
#include <QDialog>
#include <QLineEdit>

#include <string>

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

class TForm2 : public QDialog {
    Q_OBJECT
public:
    explicit TForm2(QWidget* parent = nullptr);

    CalibrationEdit* Edit1; // meter calibration, left channel (IPcalL)
    CalibrationEdit* Edit3; // meter calibration, right channel (IPcalR)
    CalibrationEdit* Edit2; // generator calibration (OPcal)
};

} // namespace sonivel
