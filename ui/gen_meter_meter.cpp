// TForm1's meter: the captured block's event, the meter step and the meter view that the
// ballistics draw through.

#include "ui/canvas_view.hpp"
#include "ui/error_guard.hpp"
#include "ui/gen_meter.hpp"
#include "ui/speed_button.hpp"
#include "ui/unit2.hpp"

#include "audio/open_streams.hpp"
#include "meter/analysis.hpp"

#include <QCoreApplication>
#include <QPalette>

namespace sonivel {

namespace {

// The posted "block done" event: carries the block to the GUI thread.
class BlockEvent final : public QEvent {
public:
    explicit BlockEvent(std::unique_ptr<CaptureBlock> block)
        : QEvent(Type())
        , block_(std::move(block)) {}

    static QEvent::Type Type() {
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }

    std::unique_ptr<CaptureBlock> Take() { return std::move(block_); }

private:
    std::unique_ptr<CaptureBlock> block_;
};

// No marker drawn in a column.
constexpr std::int32_t kNoMarker = -1000;

// Both bar columns with the row below them, where a marker of height 0 lies.
QRegion BarColumns(std::int32_t meterBaseY) {
    const int top = meterBaseY - kBarColumnRows;
    const int rows = kBarColumnRows + 1;
    return QRegion(kLeftBarX, top, kBarWidth, rows) + QRegion(kRightBarX, top, kBarWidth, rows);
}

} // namespace

void TForm1::PostBlock(QObject* receiver, std::unique_ptr<CaptureBlock> block) {
    // postEvent is thread-safe and takes the event.
    QCoreApplication::postEvent(receiver, new BlockEvent(std::move(block)));
}

bool TForm1::DispatchBlockEvent(QEvent* event) {
    if (event->type() != BlockEvent::Type()) {
        return false;
    }
    std::unique_ptr<CaptureBlock> block = static_cast<BlockEvent*>(event)->Take();
    RunGuarded([&] { MMWimData(std::move(block)); });
    return true;
}

void TForm1::OpenStreams() {
    sonivel::OpenStreams(
        state_, *services_.audio,
        [this](std::unique_ptr<CaptureBlock> block) { PostBlock(this, std::move(block)); },
        *services_.fatal);
}

void TForm1::MMWimData(std::unique_ptr<CaptureBlock> block) {
    sonivel::MMWimData(
        std::move(block),
        [this](const std::int16_t* frames, std::int32_t frameCount) {
            MeterStep(frames, frameCount);
        },
        *services_.fatal);
}

void TForm1::MeterStep(const std::int16_t* frames, std::int32_t frameCount) {
    const auto* block = reinterpret_cast<const std::uint8_t*>(frames);
    const double calL = ReadCalibration(*form2_.Edit1);
    const double calR = ReadCalibration(*form2_.Edit3);
    const std::int32_t factorL = CalFactor(calL);
    const std::int32_t factorR = CalFactor(calR);
    const BlockReadings readings = AnalyseBlock(block, frameCount, factorL, factorR);
    // The ballistics say what to draw; it is drawn below, unless the columns would come out
    // exactly as they are (a steady or silent input), which then costs no drawing at all.
    columnsDrawn_ = {-1, -1, kNoMarker, kNoMarker, state_.YellowSeg ? 1 : 0};
    UpdateMeter(readings.Left, readings.Right, MeterL, MeterR, state_.MeterBaseY, *this);
    if (columnsDrawn_ == columnsShown_) {
        return;
    }
    columnsShown_ = columnsDrawn_;
    // In the order the ballistics asked: both bars, then the markers over them.
    sonivel::DrawBar(canvas_, kClientHeight, state_.YellowSeg, columnsDrawn_[0], kLeftBarX);
    sonivel::DrawBar(canvas_, kClientHeight, state_.YellowSeg, columnsDrawn_[1], kRightBarX);
    if (columnsDrawn_[2] != kNoMarker) {
        DrawPeakMarker(canvas_, kLeftBarX, markerEnds_[0], columnsDrawn_[2]);
    }
    if (columnsDrawn_[3] != kNoMarker) {
        DrawPeakMarker(canvas_, kRightBarX, markerEnds_[1], columnsDrawn_[3]);
    }
    view_->Refresh(BarColumns(kClientHeight - kMeterBaseOffset));
}

void TForm1::SetOverLamp(MeterSide side, bool lit) {
    QLineEdit* lamp = side == MeterSide::Left ? Edit2 : Edit3;
    if (lamp->isEnabled() == lit) {
        return; // lit and enabled go together: the lamp shows this state already
    }
    const QColor colour = lit ? QColor(kLitRed) : QColor(kDarkRed);
    QPalette pal = lamp->palette();
    pal.setColor(QPalette::Base, colour);
    lamp->setPalette(pal);
    lamp->setEnabled(lit);
}

void TForm1::SetReadout(MeterSide side, const std::string& text) {
    QLineEdit* readout = side == MeterSide::Left ? ReadoutL : ReadoutR;
    const QString value = QString::fromStdString(text);
    if (readout->text() != value) {
        readout->setText(value);
    }
}

bool TForm1::PeakHoldDown() const {
    return PeakHold->Down();
}

// The ballistics' drawing is noted here and done by MeterStep once the step is over.
void TForm1::DrawBar(std::int32_t height, std::int32_t x) {
    columnsDrawn_[x == kLeftBarX ? 0 : 1] = height;
}

void TForm1::DrawMarker(std::int32_t x0, std::int32_t x1, std::int32_t y) {
    const std::size_t side = x0 == kLeftBarX ? 0 : 1;
    columnsDrawn_[2 + side] = y;
    markerEnds_[side] = x1;
}

} // namespace sonivel
