#pragma once
// The meter half of the main window: the OVER lamps, the read-outs, the "Peaks" button and
// the labels on the client area, and the bars and markers drawn into its canvas. It keeps
// the meter's state, turns each block's readings into a frame and shows what differs from
// the frame shown: a steady or silent input costs no drawing at all.
//
// GUI thread only.

#include "meter/analysis.hpp"
#include "meter/meter_state.hpp"
#include "ui/meter_drawing.hpp"

#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QRect>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace sonivel {

class CanvasView;
class SpeedButton;

// A status text fitted to `width`: whole when it fits; else `device` (a part of it) loses
// its middle and the words around it stay, while at least three letters of the name fit;
// else the whole text loses its middle.
std::string FittedStatus(const std::string& status, const std::string& device,
                         const QFontMetrics& metrics, int width);

class MeterPanel {
public:
    // Builds the panel's controls on `view`, whose canvas the bars are drawn into.
    MeterPanel(CanvasView& view, Canvas& canvas);

    // One block: the step over both readings, then the frame shown. `meterBaseY` is the
    // zero line the last paint drew.
    void Step(const ChannelReading& left, const ChannelReading& right, bool yellowSeg,
              std::int32_t meterBaseY);
    // Shows a frame: lamps and read-outs where they differ, and both columns redrawn and
    // refreshed on screen when a bar, a marker or the zones differ.
    void Show(const MeterFrame& frame, bool yellowSeg, std::int32_t meterBaseY);

    // A paint: the held peaks go, the panel is drawn afresh (which sets `meterBaseY`) and
    // covers the columns, so the next block draws them whatever it shows.
    void Paint(std::int32_t& meterBaseY, const QFont& labelFont);
    // Start-up: no bar, no held peak.
    void Reset() { state_.Reset(); }
    // The input is gone: dark bars, no markers, dark lamps, dashed read-outs and the status
    // text "no input: DEVICE lost" in the band above the scale; the next block shows live
    // readings again and takes the status away.
    void LoseInput(const std::string& device, bool yellowSeg, std::int32_t meterBaseY);
    // The input is lent to another user (the sound-card test): as LoseInput, with `status`
    // in the band instead of a loss; the next block shows live readings again.
    void Suspend(const std::string& status, bool yellowSeg, std::int32_t meterBaseY);
    // A standing note in the status band while the meter is live (empty: none), e.g. that the
    // window runs on a fallback sound system; a loss's status takes its place while it lasts.
    // Drawn at once once the panel has been painted, else by the first paint.
    void SetNote(const std::string& note, std::int32_t meterBaseY);
    const std::string& Note() const { return note_; }
    // The status text shown in the meter (empty while live), and as drawn in its band (the
    // device's name shortened in its middle when the whole does not fit; the whole text is
    // the band's tool tip).
    const std::string& StatusShown() const { return statusShown_; }
    const std::string& StatusDrawn() const { return statusDrawn_; }
    // Where the status text is drawn: the black band above the scale's top label, across
    // the panel (left, top, right, bottom with the right and bottom edges excluded).
    static QRect StatusBand(std::int32_t meterBaseY);

    MeterState& State() { return state_; }
    MeterChannel& Channel(MeterSide side) { return state_.Channel(side); }
    bool PeakHoldDown() const;

    QLineEdit* OverLamp(MeterSide side) const {
        return side == MeterSide::Left ? overLampLeft_ : overLampRight_;
    }
    QLineEdit* Readout(MeterSide side) const {
        return side == MeterSide::Left ? readoutLeft_ : readoutRight_;
    }
    SpeedButton* PeakHoldButton() const { return peakHold_; }
    QLabel* SideLabel(MeterSide side) const {
        return side == MeterSide::Left ? leftLabel_ : rightLabel_;
    }
    QLabel* DbLabel() const { return dbLabel_; }

private:
    void SetOverLamp(QLineEdit* lamp, bool lit);
    // Draws `status` in the status band (an empty text clears it) and refreshes the band.
    void DrawStatus(const std::string& status, std::int32_t meterBaseY);
    static void SetReadout(QLineEdit* readout, const std::string& text);

    // What the two columns show: both bars, both markers (kNoMarker: none) and the zones.
    struct Columns {
        std::array<std::int32_t, 2> bars{};
        std::array<std::int32_t, 2> markerRows{};
        bool yellowSeg = false;
        bool operator==(const Columns&) const = default;
    };

    CanvasView& view_;
    Canvas& canvas_;
    MeterState state_;
    // Nothing after a paint: the columns must be drawn.
    std::optional<Columns> columnsShown_;
    std::string statusShown_;
    std::string statusDrawn_;
    std::string lostDevice_;
    std::string note_;
    bool painted_ = false;
    QWidget* statusTip_ = nullptr; // over the status band while a status shows: its tool tip
    // The frame shown while the input is lost, drawn again after a paint (no block comes).
    std::optional<MeterFrame> lostFrame_;
    bool lostYellowSeg_ = false;
    QFont statusFont_;

    QLineEdit* overLampLeft_ = nullptr;
    QLineEdit* overLampRight_ = nullptr;
    QLabel* leftLabel_ = nullptr;
    QLabel* rightLabel_ = nullptr;
    QLabel* dbLabel_ = nullptr;
    QLineEdit* readoutLeft_ = nullptr;
    QLineEdit* readoutRight_ = nullptr;
    SpeedButton* peakHold_ = nullptr;
};

} // namespace sonivel
