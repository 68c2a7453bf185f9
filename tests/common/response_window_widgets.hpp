/*
 * Turns fixed object names into typed references to a window's controls: each accessor passes its
 * name and control type to Find, which looks the control up anew on every call, so no result is
 * kept here.
 */
#pragma once
// The results window's controls as tests reach them: found by object name, so the window
// keeps them private. Throws when one is missing.

#include "find_control.hpp"

#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QLabel>
#include <QObject>
#include <QPushButton>
#include <QTableWidget>

namespace sonivel::testing {

class ResponseWindowWidgets {
public:
    explicit ResponseWindowWidgets(const QObject& window)
        : window_(window) {}

    // The name is the view's; the chart is taken from it, so a reference kept across a setChart
    // still means the earlier chart.
    QChart& Chart() const { return *Find<QChartView>("chartView").chart(); }
    QCheckBox& RelativeBox() const { return Find<QCheckBox>("relativeBox"); }
    QCheckBox& ThdBox() const { return Find<QCheckBox>("thdBox"); }
    QLabel& ReferenceLabel() const { return Find<QLabel>("referenceLabel"); }
    QLabel& SummaryLabel() const { return Find<QLabel>("summaryLabel"); }
    QLabel& NotesLabel() const { return Find<QLabel>("notesLabel"); }
    QLabel& SourceLabel() const { return Find<QLabel>("sourceLabel"); }
    QLabel& IncompleteLabel() const { return Find<QLabel>("incompleteLabel"); }
    QTableWidget& Table() const { return Find<QTableWidget>("table"); }
    QPushButton& ExportCsvButton() const { return Find<QPushButton>("exportCsvButton"); }
    QPushButton& SavePictureButton() const { return Find<QPushButton>("savePictureButton"); }
    QPushButton& MeasureAgainButton() const { return Find<QPushButton>("measureAgainButton"); }

private:
    // Control cannot be deduced from the name, so callers spell it out.
    template <typename Control>
    Control& Find(const char* name) const {
        // Dereferenced unchecked: this relies on FindControl throwing instead of returning null.
        return *FindControl<Control>(window_, name);
    }

    // Not owned; the window must outlive this object.
    const QObject& window_;
};

} // namespace sonivel::testing
