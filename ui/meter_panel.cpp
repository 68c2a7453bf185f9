/*
 * Turns meter frames into what the window shows: lamps and read-outs are widgets on the view,
 * while bars, markers and the status text are painted into the shared canvas. Step, LoseInput and
 * Suspend each obtain a frame from the meter state and pass it to Show, which compares it with
 * what is already on display and redraws only the differences. Paint covers the canvas part of
 * that picture, so it also clears the record of it. A frame kept during an outage lets Paint
 * restore the picture without a new block.
 */
#include "ui/meter_panel.hpp"

#include "ui/canvas_view.hpp"
#include "ui/fonts.hpp"
#include "ui/speed_button.hpp"
#include "ui/widget_makers.hpp"

#include <QFontMetrics>
#include <QPalette>
#include <QRegion>

namespace sonivel {

namespace {

// The lamp starts disabled and dark red, the pair SetOverLamp takes for unlit. The text colour
// hangs on the palette group, so enabling or disabling the lamp switches it between black and gray
// with no further call.
QLineEdit* MakeOverLamp(QWidget* parent, int x, int y, const char* name) {
    QLineEdit* lamp = MakeEdit(parent, "OVER", x, y, 36, 22);
    lamp->setObjectName(name);
    lamp->setReadOnly(true);
    lamp->setFocusPolicy(Qt::NoFocus);
    lamp->setFont(UiFont(Face::Arial, 11, true));
    lamp->setAlignment(Qt::AlignCenter);
    lamp->setTextMargins(0, 0, 0, 0);
    QPalette pal = lamp->palette();
    pal.setColor(QPalette::Base, QColor(kDarkRed));
    pal.setColor(QPalette::Disabled, QPalette::Text, QColor(128, 128, 128));
    pal.setColor(QPalette::Active, QPalette::Text, QColor(0, 0, 0));
    pal.setColor(QPalette::Inactive, QPalette::Text, QColor(0, 0, 0));
    lamp->setPalette(pal);
    lamp->setEnabled(false);
    return lamp;
}

QLineEdit* MakeReadout(QWidget* parent, int x, int y, const char* name) {
    QLineEdit* readout = MakeEdit(parent, kReadoutAtStart, x, y, 64, 35);
    readout->setObjectName(name);
    readout->setReadOnly(true);
    readout->setFocusPolicy(Qt::NoFocus);
    readout->setFont(UiFont(Face::Arial, 23, true));
    readout->setTextMargins(0, 0, 0, 0);
    return readout;
}

// Both bar columns with the row below them, where a marker of height 0 lies.
QRegion BarColumns(std::int32_t meterBaseY) {
    // With the zero line at 347 this covers rows 91 to 347, 257 in all.
    const int top = meterBaseY - kBarColumnRows;
    const int rows = kBarColumnRows + 1;
    return QRegion(kLeftBarX, top, kBarWidth, rows) + QRegion(kRightBarX, top, kBarWidth, rows);
}

} // namespace

// The view and the canvas are held by reference and must outlive the panel.
MeterPanel::MeterPanel(CanvasView& view, Canvas& canvas)
    : view_(view)
    , canvas_(canvas)
    , statusFont_(PanelLabelFont()) {
    MakePanel(&view_, " Meter ", 6, 17, 152, 448, false);
    overLampLeft_ = MakeOverLamp(&view_, 42, 36, "overLampLeft");
    overLampRight_ = MakeOverLamp(&view_, 90, 36, "overLampRight");
    leftLabel_ = MakeLabel(&view_, "L", 66, 370);
    leftLabel_->setFont(UiFont(Face::SansSerif, 13, true));
    FitLabel(leftLabel_);
    rightLabel_ = MakeLabel(&view_, "R", 108, 370);
    rightLabel_->setFont(UiFont(Face::SansSerif, 13, true));
    FitLabel(rightLabel_);
    dbLabel_ = MakeLabel(&view_, "dB", 30, 372);
    dbLabel_->setFont(UiFont(Face::SansSerif, 11));
    FitLabel(dbLabel_);
    readoutLeft_ = MakeReadout(&view_, 13, 393, "readoutLeft");
    readoutRight_ = MakeReadout(&view_, 85, 393, "readoutRight");
    peakHold_ = MakeSpeedButton(&view_, "Peaks", 60, 433, 41, 22);
    peakHold_->setObjectName("peakHold");
    peakHold_->SetGroup(10, true);
    peakHold_->SetDown(true);
}

bool MeterPanel::PeakHoldDown() const {
    return peakHold_->Down();
}

void MeterPanel::Step(const ChannelReading& left, const ChannelReading& right, bool yellowSeg,
                      std::int32_t meterBaseY) {
    // Live readings end the outage; a kept frame would make the next Paint bring the lost picture
    // back.
    lostFrame_.reset();
    Show(state_.Step(left, right, PeakHoldDown()), yellowSeg, meterBaseY);
}

void MeterPanel::Show(const MeterFrame& frame, bool yellowSeg, std::int32_t meterBaseY) {
    const MeterSideFrame& left = frame.Side(MeterSide::Left);
    const MeterSideFrame& right = frame.Side(MeterSide::Right);
    SetOverLamp(overLampLeft_, left.overLamp);
    SetOverLamp(overLampRight_, right.overLamp);
    SetReadout(readoutLeft_, left.readout);
    SetReadout(readoutRight_, right.readout);
    // A frame's own status wins over the standing note. Once a frame comes without one, the note
    // returns, or an empty text clears the band.
    const std::string& status = frame.status.empty() ? note_ : frame.status;
    if (status != statusShown_) {
        DrawStatus(status, meterBaseY);
    }

    // Marker heights become canvas rows here: height 144 over a zero line at 347 is row 203.
    const Columns columns{
        {left.barHeight, right.barHeight},
        {left.markerHeight == kNoMarker ? kNoMarker : meterBaseY - left.markerHeight,
         right.markerHeight == kNoMarker ? kNoMarker : meterBaseY - right.markerHeight},
        yellowSeg};
    // Lamps, read-outs and status are handled before this return, so they change even while the
    // columns stand still.
    if (columnsShown_ == columns) {
        return;
    }
    columnsShown_ = columns;
    // Both bars, then the markers over them.
    DrawBar(canvas_, kClientHeight, yellowSeg, columns.bars[0], kLeftBarX);
    DrawBar(canvas_, kClientHeight, yellowSeg, columns.bars[1], kRightBarX);
    const std::array<std::int32_t, 2> x{kLeftBarX, kRightBarX};
    for (std::size_t side = 0; side < 2; ++side) {
        if (frame.sides[side].markerHeight != kNoMarker) {
            DrawPeakMarker(canvas_, x[side], x[side] + kBarWidth, columns.markerRows[side]);
        }
    }
    view_.Refresh(BarColumns(kClientHeight - kMeterBaseOffset));
}

// DrawMeterPanel must run first, since it sets the zero line that Show and DrawStatus use below.
// Forgetting the shown columns and status makes Show draw both again even for an unchanged frame.
void MeterPanel::Paint(std::int32_t& meterBaseY, const QFont& labelFont) {
    state_.ForgetHeldPeaks();
    DrawMeterPanel(canvas_, kClientHeight, meterBaseY, labelFont);
    columnsShown_.reset();
    statusShown_.clear();
    // No block comes while the input is lost: the dark columns and the status are drawn
    // again now.
    painted_ = true;
    if (lostFrame_) {
        Show(*lostFrame_, lostYellowSeg_, meterBaseY);
    } else if (!note_.empty()) {
        DrawStatus(note_, meterBaseY);
    }
}

void MeterPanel::SetNote(const std::string& note, std::int32_t meterBaseY) {
    note_ = note;
    // Before the first paint, or during an outage, the note is only stored; Paint or the next
    // Step's Show picks it up.
    if (painted_ && !lostFrame_ && statusShown_ != note_) {
        DrawStatus(note_, meterBaseY);
    }
}

void MeterPanel::LoseInput(const std::string& device, bool yellowSeg, std::int32_t meterBaseY) {
    // Set before Show, because DrawStatus hands this name to FittedStatus for shortening.
    lostDevice_ = device;
    lostFrame_ = state_.LoseInput(device);
    lostYellowSeg_ = yellowSeg;
    Show(*lostFrame_, yellowSeg, meterBaseY);
}

void MeterPanel::Suspend(const std::string& status, bool yellowSeg, std::int32_t meterBaseY) {
    // No device name belongs to this status, so a text that is too long loses its own middle.
    lostDevice_.clear();
    MeterFrame frame = state_.LoseInput(std::string());
    frame.status = status;
    lostFrame_ = frame;
    lostYellowSeg_ = yellowSeg;
    Show(*lostFrame_, yellowSeg, meterBaseY);
}

QRect MeterPanel::StatusBand(std::int32_t meterBaseY) {
    // Between the panel's top edge (meterBaseY - 278) and the top label (meterBaseY - 261).
    return QRect(QPoint(18, meterBaseY - 277), QPoint(143, meterBaseY - 262));
}

void MeterPanel::DrawStatus(const std::string& status, std::int32_t meterBaseY) {
    const QRect band = StatusBand(meterBaseY);
    // QRect's right() and bottom() are the last pixels inside, while the canvas excludes those
    // edges, hence the + 1: columns 18 to 143 are passed as 18 and 144.
    canvas_.FillRect(band.left(), band.top(), band.right() + 1, band.bottom() + 1, kBlack);
    statusDrawn_.clear();
    if (!status.empty()) {
        // Measured without antialiasing, as TextOut draws it. The width less 4 leaves two pixels
        // free at either side: 122 of the band's 126.
        QFont plain(statusFont_);
        plain.setStyleStrategy(QFont::NoAntialias);
        statusDrawn_ = FittedStatus(status, lostDevice_, QFontMetrics(plain), band.width() - 4);
        canvas_.SetClip(band.left(), band.top(), band.right() + 1, band.bottom() + 1);
        canvas_.TextOut(band.left() + 2, band.top() + 1, statusDrawn_, statusFont_,
                        QColor(kLitYellow), QColor(kBlack));
        // A clip left in place would cut off the bars drawn later.
        canvas_.ClearClip();
    }
    // The whole text, with the device's full name, as the band's tool tip while it shows.
    if (statusTip_ == nullptr) {
        // Made once, on the first status drawn, and owned by the view as its parent.
        statusTip_ = new QWidget(&view_);
        statusTip_->setObjectName("statusTip");
    }
    statusTip_->setGeometry(band);
    statusTip_->setToolTip(QString::fromStdString(status));
    statusTip_->setVisible(!status.empty());
    // The full text is kept, not the fitted one, because Show and SetNote compare full texts.
    statusShown_ = status;
    view_.Refresh(QRegion(band));
}

std::string FittedStatus(const std::string& status, const std::string& device,
                         const QFontMetrics& metrics, int width) {
    const QString whole = QString::fromStdString(status);
    if (metrics.horizontalAdvance(whole) <= width) {
        return status;
    }
    // "no input: " and " lost" stay whole around the device's name, which loses its middle:
    // the outage reads at a glance, and the name by its start and its end.
    const std::size_t at = device.empty() ? std::string::npos : status.find(device);
    if (at != std::string::npos) {
        const QString before = QString::fromStdString(status.substr(0, at));
        const QString after = QString::fromStdString(status.substr(at + device.size()));
        // With a width of 122, 50 before the name and 22 after it, 50 pixels remain for the name.
        // Too little room, or a negative one, falls through to shortening the whole text.
        const int room =
            width - metrics.horizontalAdvance(before) - metrics.horizontalAdvance(after);
        if (room >= metrics.horizontalAdvance(QString::fromUtf8("MMM\u2026"))) {
            return (before +
                    metrics.elidedText(QString::fromStdString(device), Qt::ElideMiddle, room) +
                    after)
                .toStdString();
        }
    }
    return metrics.elidedText(whole, Qt::ElideMiddle, width).toStdString();
}

void MeterPanel::SetOverLamp(QLineEdit* lamp, bool lit) {
    // The widget's enabled flag is the only record of the lamp's state, so colour and flag must
    // change together.
    if (lamp->isEnabled() == lit) {
        return; // lit and enabled go together: the lamp shows this state already
    }
    const QColor colour = lit ? QColor(kLitRed) : QColor(kDarkRed);
    QPalette pal = lamp->palette();
    pal.setColor(QPalette::Base, colour);
    lamp->setPalette(pal);
    lamp->setEnabled(lit);
}

void MeterPanel::SetReadout(QLineEdit* readout, const std::string& text) {
    const QString value = QString::fromStdString(text);
    // The widget's own text serves as the record of what is shown; an equal value causes no
    // update.
    if (readout->text() != value) {
        readout->setText(value);
    }
}

} // namespace sonivel
