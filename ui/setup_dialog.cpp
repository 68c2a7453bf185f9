/*
 * Builds a fixed-size settings dialog by hand at pixel positions, and supplies the two input
 * controls it rests on: a text box that can turn red and an editable drop-down that knows whether
 * its text was typed or chosen. The constructor creates every control as a child of the dialog, so
 * Qt deletes them with it. Reading a choice goes through the drop-down's typed flag: typed text
 * counts as no entry, and the sample rate is then looked up by entry position, never parsed from
 * the text. Closing runs through one function, which calls the owner's handler before the dialog
 * ends.
 */
#include "ui/setup_dialog.hpp"
#include "ui/placement.hpp"

#include "ui/fonts.hpp"

#include <QFontMetrics>
#include <QPalette>
#include <QShowEvent>

#include <utility>

namespace sonivel {

namespace {
constexpr const char* kInitialCalibration = " -1";
constexpr int kClientWidth = 318;
// The controls take 412 rows; the status line below them 20 more.
constexpr int kControlsHeight = 412;
constexpr int kStatusLineHeight = 20;
// 412 + 20 = 432 rows. The status line is placed at y = kControlsHeight, so it ends exactly at the
// dialog's foot.
constexpr int kClientHeight = kControlsHeight + kStatusLineHeight;
// The left edge of the groups' contents, the calibration boxes' column and the width of
// the device lists.
constexpr int kIndent = 20;
constexpr int kEditX = 112;
// 318 - 2 * 20 = 278, which leaves the same margin on the right as kIndent does on the left.
constexpr int kListWidth = 278;

QLabel* PlaceLabel(QWidget* parent, const QString& text, const QFont& font, int x, int y) {
    auto* label = new QLabel(text, parent);
    // The font goes in before adjustSize(), which measures the text with the font in force at that
    // moment.
    label->setFont(font);
    label->move(x, y);
    label->adjustSize();
    return label;
}

CalibrationEdit* PlaceEdit(QWidget* parent, int y) {
    auto* edit = new CalibrationEdit(kInitialCalibration, parent);
    edit->setGeometry(kEditX, y, 49, 21);
    return edit;
}

QFrame* PlaceBevel(QWidget* parent, int y) {
    auto* bevel = new QFrame(parent);
    bevel->setFrameStyle(QFrame::HLine | QFrame::Sunken);
    // Starts 8 pixels in and is 318 - 16 = 302 wide, so 8 pixels remain on the right as well.
    bevel->setGeometry(8, y, kClientWidth - 16, 2);
    return bevel;
}

// A check box whose caption stands left of the box, as wide as the two need.
QCheckBox* PlaceCheckBox(QWidget* parent, const QString& caption, int x, int y) {
    auto* box = new QCheckBox(caption, parent);
    box->setLayoutDirection(Qt::RightToLeft);
    box->setGeometry(x, y, box->sizeHint().width(), 20);
    return box;
}

} // namespace

// The normal background is taken from the palette once, here; SetColour goes back to this stored
// colour, not to one read later.
CalibrationEdit::CalibrationEdit(const QString& text, QWidget* parent)
    : QLineEdit(text, parent)
    , windowColour_(palette().color(QPalette::Base)) {}

std::string CalibrationEdit::Text() const {
    return text().toStdString();
}

void CalibrationEdit::SetText(const std::string& text) {
    const QString value = QString::fromStdString(text);
    // Setting equal text again would still move the cursor and drop the selection and undo
    // history, so an unchanged value leaves the box alone.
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
    pal.setColor(QPalette::Base, colour == BoxColour::Red ? QColor(255, 0, 0) : windowColour_);
    setPalette(pal);
}

DropDownList::DropDownList(QWidget* parent)
    : QComboBox(parent) {
    // Editable only so that text can be shown and typed. NoInsert keeps typed text from becoming
    // an entry, which would shift the positions callers rely on, and without a completer typing is
    // not filled in from the entries.
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    setCompleter(nullptr);
    // textEdited fires for the user's edits but not for text set by code, so Select() and
    // setEditText() do not raise the flag. Picking an entry, even the one already current, fires
    // activated and clears it.
    connect(lineEdit(), &QLineEdit::textEdited, this, [this] { typed_ = true; });
    connect(this, &QComboBox::activated, this, [this] { typed_ = false; });
}

void DropDownList::SetEntries(const std::vector<std::string>& entries) {
    clear();
    for (const std::string& entry : entries) {
        addItem(QString::fromStdString(entry));
    }
    // Adding the first item to an empty combo box makes it current by itself; this undoes that, so
    // a refilled list starts with nothing chosen.
    Select(-1);
}

void DropDownList::Select(int index) {
    typed_ = false;
    if (index >= 0 && index < count()) {
        setCurrentIndex(index);
        // setCurrentIndex() does nothing when the index is already current, so the text is set as
        // well. With entry 2 current and other text typed over it, Select(2) would otherwise leave
        // the typed text showing.
        setEditText(itemText(index));
    } else {
        setCurrentIndex(-1);
        setEditText(QString());
    }
}

int DropDownList::SelectedIndex() const {
    // While the user types, currentIndex() can still name the entry chosen earlier; the flag keeps
    // that stale position from being reported.
    return typed_ ? -1 : currentIndex();
}

std::string DropDownList::EntryText(int index) const {
    if (index < 0 || index >= count()) {
        return {};
    }
    return itemText(index).toStdString();
}

SetupDialog::SetupDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    setWindowTitle("Sonivel Set-up");
    setFixedSize(kClientWidth, kClientHeight);
    // Set before any label is made, because the calls below that pass font() take the dialog's
    // font as it is then.
    setFont(UiFont(Face::SansSerif, 11));
    const QFont heading = [] {
        QFont font = UiFont(Face::Arial, 13, true);
        font.setItalic(true);
        return font;
    }();
    const QFont arial = UiFont(Face::Arial, 12);

    // Meter group.
    meterGroupLabel_ = PlaceLabel(this, " Level Meter ", heading, 10, 10);
    meterCalibrationLabel_ =
        PlaceLabel(this, "Calibration:", UiFont(Face::SansSerif, 11, true), kIndent, 36);
    meterFineAdjustLabel_ = PlaceLabel(this, "Fine Adjust by", arial, kIndent, 60);
    calibrationLeft_ = PlaceEdit(this, 57);
    calibrationLeftUnit_ = PlaceLabel(this, "dB Left", font(), 168, 61);
    calibrationRight_ = PlaceEdit(this, 84);
    calibrationRightUnit_ = PlaceLabel(this, "dB Right", font(), 168, 88);
    inputDeviceLabel_ = PlaceLabel(this, "Input Device", font(), kIndent, 116);
    inputDevices_ = new DropDownList(this);
    inputDevices_->setGeometry(kIndent, 132, kListWidth, 22);

    // Generator group, between two bevels.
    generatorTopBevel_ = PlaceBevel(this, 166);
    generatorGroupLabel_ = PlaceLabel(this, " Generator ", heading, 10, 174);
    generatorFineAdjustLabel_ = PlaceLabel(this, "Fine Adjust by", arial, kIndent, 202);
    calibrationOutput_ = PlaceEdit(this, 199);
    calibrationOutputUnit_ = PlaceLabel(this, "dB", font(), 168, 203);
    generatorNoteLabel_ =
        PlaceLabel(this, "Turn generator off/on to take effect", font(), kIndent, 226);
    outputDeviceLabel_ = PlaceLabel(this, "Output Device", font(), kIndent, 250);
    outputDevices_ = new DropDownList(this);
    outputDevices_->setGeometry(kIndent, 266, kListWidth, 22);
    generatorBottomBevel_ = PlaceBevel(this, 300);

    // Sample rate: the entries carry their blanks for display only; the entry's position
    // gives the rate.
    rateLabel_ = PlaceLabel(this, "Sample Rate", font(), kIndent, 320);
    rateBox_ = new DropDownList(this);
    rateBox_->setGeometry(kEditX, 316, 89, 22);
    rateBox_->SetEntries({"  44100 ", "  48000", "  96000", "192000"});
    // Only the text is set: SetEntries() left no entry current and this does not change that, so
    // SelectedRate() answers 0 until an entry is selected or picked.
    rateBox_->setEditText("48000");

    onTopBox_ = PlaceCheckBox(this, "Always on top", kIndent, 348);
    yellowSegBox_ = PlaceCheckBox(this, "Yellow Segment", 168, 348);

    okButton_ = new QPushButton("OK", this);
    // Centred: (318 - 75) / 2 = 121 in whole pixels.
    okButton_->setGeometry((kClientWidth - 75) / 2, 378, 75, 25);
    okButton_->setDefault(true);
    connect(okButton_, &QPushButton::clicked, this, [this] { OnOk(); });

    // The status line: a sunken strip across the dialog's foot.
    soundSystemLine_ = new QLabel(this);
    soundSystemLine_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    soundSystemLine_->setGeometry(0, kControlsHeight, kClientWidth, kStatusLineHeight);
    soundSystemLine_->setContentsMargins(4, 0, 4, 0);
    soundSystemLine_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    // Each control's object name is its role (tests find the controls by it).
    const std::pair<QObject*, const char*> named[] = {
        {meterGroupLabel_, "meterGroupLabel"},
        {meterCalibrationLabel_, "meterCalibrationLabel"},
        {meterFineAdjustLabel_, "meterFineAdjustLabel"},
        {calibrationLeft_, "calibrationLeft"},
        {calibrationLeftUnit_, "calibrationLeftUnit"},
        {calibrationRight_, "calibrationRight"},
        {calibrationRightUnit_, "calibrationRightUnit"},
        {inputDeviceLabel_, "inputDeviceLabel"},
        {inputDevices_, "inputDevices"},
        {generatorTopBevel_, "generatorTopBevel"},
        {generatorGroupLabel_, "generatorGroupLabel"},
        {generatorFineAdjustLabel_, "generatorFineAdjustLabel"},
        {calibrationOutput_, "calibrationOutput"},
        {calibrationOutputUnit_, "calibrationOutputUnit"},
        {generatorNoteLabel_, "generatorNoteLabel"},
        {outputDeviceLabel_, "outputDeviceLabel"},
        {outputDevices_, "outputDevices"},
        {generatorBottomBevel_, "generatorBottomBevel"},
        {rateLabel_, "rateLabel"},
        {rateBox_, "rateBox"},
        {onTopBox_, "onTopBox"},
        {yellowSegBox_, "yellowSegBox"},
        {okButton_, "okButton"},
        {soundSystemLine_, "soundSystemLine"},
    };
    for (const auto& [control, name] : named) {
        control->setObjectName(name);
    }
}

void SetupDialog::SetSoundSystemLine(const std::string& line) {
    const QString text = QString::fromStdString(line);
    // The width inside the frame and the margins, which is what the text can really use. The text
    // is shortened once per call, which is enough because the dialog cannot be resized; the
    // tooltip carries it in full.
    const int room = soundSystemLine_->contentsRect().width();
    soundSystemLine_->setText(
        QFontMetrics(soundSystemLine_->font()).elidedText(text, Qt::ElideRight, room));
    soundSystemLine_->setToolTip(text);
}

void SetupDialog::SetCloseHandler(std::function<void()> handler) {
    closeHandler_ = std::move(handler);
}

void SetupDialog::OnOk() {
    // accept() ends in done(), so the close handler runs for this path too.
    accept();
}

// The position found is meant for rateBox_, so kRateBoxRates must keep the order of the entries
// given in the constructor. A rate not in the table gives -1, which Select() shows as an empty
// box.
int SetupDialog::RateEntry(std::int32_t rate) {
    for (std::size_t i = 0; i < kRateBoxRates.size(); ++i) {
        if (kRateBoxRates[i] == rate) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

std::int32_t SetupDialog::SelectedRate() const {
    const int index = rateBox_->SelectedIndex();
    // Typed text and an empty choice both arrive as -1 and give 0, meaning no rate, even if the
    // text typed is a listed rate.
    if (index < 0 || static_cast<std::size_t>(index) >= kRateBoxRates.size()) {
        return 0;
    }
    return kRateBoxRates[static_cast<std::size_t>(index)];
}

void SetupDialog::done(int result) {
    // Every close passes here (OK, the close box, Escape), before exec() returns.
    if (closeHandler_) {
        // Called while the dialog is still open and before result() is updated. The handler gets
        // no argument, so it cannot tell OK from a cancel.
        closeHandler_();
    }
    QDialog::done(result);
}

// Runs at each showing, so a dialog the user has moved is placed afresh when it is opened again.
void SetupDialog::showEvent(QShowEvent* event) {
    // Centred on the screen, not over the main window.
    CentreOnScreen(*this);
    QDialog::showEvent(event);
}

} // namespace sonivel
