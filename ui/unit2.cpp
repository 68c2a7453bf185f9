/*
 * Builds the set-up dialog at a fixed size with hand-placed labels and three calibration boxes,
 * and implements those boxes. A box gives its text out as a std::string, takes new text only when
 * it differs, and shows its state through the background colour of its palette.
 */
#include "ui/unit2.hpp"

#include "ui/fonts.hpp"

#include <QColor>
#include <QLabel>
#include <QPalette>

namespace sonivel {

namespace {
constexpr const char* kInitialCalibration = " -1";
constexpr int kClientWidth = 318;
constexpr int kClientHeight = 412;

QLabel* PlaceLabel(QWidget* parent, const QString& text, const QFont& font, int x, int y) {
    auto* label = new QLabel(text, parent);
    // The font must be set before adjustSize, which measures the text in the label's current font.
    label->setFont(font);
    label->move(x, y);
    label->adjustSize();
    return label;
}
} // namespace

CalibrationEdit::CalibrationEdit(const QString& text, QWidget* parent)
    : QLineEdit(text, parent)
    , windowColour_(palette().color(QPalette::Base)) {}

std::string CalibrationEdit::Text() const {
    return text().toStdString();
}

void CalibrationEdit::SetText(const std::string& text) {
    const QString value = QString::fromStdString(text);
    // Writing equal text again would move the cursor and drop the selection while the user is
    // editing, so repeated copies of the same value leave the box alone.
    if (this->text() != value) {
        setText(value);
    }
}

void CalibrationEdit::SetColour(BoxColour colour) {
    if (colour == colour_) {
        return;
    }
    colour_ = colour;
    QPalette pal = palette();
    // Leaving red restores the base colour saved at construction, since the current palette
    // already holds the red.
    pal.setColor(QPalette::Base, colour == BoxColour::Red ? QColor(255, 0, 0) : windowColour_);
    setPalette(pal);
}

TForm2::TForm2(QWidget* parent)
    : QDialog(parent) {
    setWindowTitle("Sonivel Set-up");
    setFixedSize(kClientWidth, kClientHeight);
    // Set before any child is made: the labels below that pass font() take this face.
    setFont(UiFont(Face::SansSerif, 11));

    PlaceLabel(this, " Level Meter ", UiFont(Face::Arial, 13, true), 16, 12);
    PlaceLabel(this, "Calibration:", UiFont(Face::SansSerif, 11, true), 16, 36);
    PlaceLabel(this, "Fine Adjust by", UiFont(Face::Arial, 12), 16, 60);
    Edit1 = new CalibrationEdit(kInitialCalibration, this);
    // Each box sits 4 pixels above its labels, here 56 against 60, so the text lines up inside its
    // 21-pixel height.
    Edit1->setGeometry(110, 56, 49, 21);
    PlaceLabel(this, "dB Left", font(), 166, 60);
    Edit3 = new CalibrationEdit(kInitialCalibration, this);
    Edit3->setGeometry(110, 84, 49, 21);
    PlaceLabel(this, "dB Right", font(), 166, 88);

    PlaceLabel(this, " Generator ", UiFont(Face::Arial, 13, true), 16, 190);
    PlaceLabel(this, "Fine Adjust by", UiFont(Face::Arial, 12), 16, 218);
    Edit2 = new CalibrationEdit(kInitialCalibration, this);
    Edit2->setGeometry(110, 214, 49, 21);
    PlaceLabel(this, "dB", font(), 166, 218);
    PlaceLabel(this, "Turn generator off/on to take effect", font(), 16, 242);
}

} // namespace sonivel
