#pragma once
// The response command's sweep method: one exponential sweep played once over the real
// streams, the capture deconvolved by the measuring engine's sweep run, and the response read
// at the frequencies asked for, so that the table, the CSV, the JSON and the pictures are
// those of the stepped method. A point reads what a sine at the generator's level would read
// (peak and RMS alike, in dB re full scale).

#include "audio/audio_system.hpp"
#include "audio/mailbox.hpp"
#include "cli/response.hpp"
#include "measure/csv.hpp"
#include "measure/sweep.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace sonivel::cli {

struct SweepOptions {
    double seconds = kDefaultSweepSeconds;
    std::int32_t smoothing = 0; // 1/N octave, 0 for none
    bool harmonics = false;
    bool impulse = false; // keep the impulse responses for --ir
};

struct SweepOutcome {
    ResponseOutcome response; // the points at the frequencies asked for, notes, failure
    // Each point's phase (the latency removed) and THD per channel, parallel to the points.
    std::vector<PointCurves> curves;
    // H2 ... H5 and THD at each point's frequency (with --harmonics).
    std::vector<HarmonicPoint> harmonicsLeft;
    std::vector<HarmonicPoint> harmonicsRight;
    // The linear impulse responses, left and right (with --ir).
    std::vector<std::vector<double>> impulses;
    std::int32_t rate = 0;
};

// Throws DeviceError when a stream cannot be opened, ConvertError when the output calibration
// is not a number.
SweepOutcome MeasureSweep(AudioSystem& audio, const ResponsePlan& plan, const SweepOptions& sweep,
                          Mailbox& mailbox);

// The harmonics for people: one row per point and channel (frequency, H2 ... H5 in dB re the
// fundamental, THD in %); "-" where a harmonic lies above the swept band.
std::string HarmonicsTable(const std::vector<HarmonicPoint>& left,
                           const std::vector<HarmonicPoint>& right);
// The sweep's own members of the JSON document: "method", "latency_frames" (the round trip)
// and, with --harmonics, "harmonics" (null where a harmonic lies above the band).
nlohmann::ordered_json SweepJsonMembers(const SweepOutcome& outcome);

} // namespace sonivel::cli
