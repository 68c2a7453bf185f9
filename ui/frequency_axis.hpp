#pragma once
// The results windows' logarithmic frequency axis for a chart of one's own: labelled at 20,
// 50, 100, 200, 500, 1k, 2k, 5k, 10k and 20k Hz (those inside its range), with a tenth
// beyond each end, titled "Frequency (Hz)". The chart owns it and its labels.
//
// GUI thread only.

#include <QChart>
#include <QLogValueAxis>

namespace sonivel {

QLogValueAxis* AddLogFrequencyAxis(QChart& chart, double lowHz, double highHz);

} // namespace sonivel
