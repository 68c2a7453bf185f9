/*
 * Implements push-down tool buttons that hold each other in check through one list of members
 * shared by the whole group. A click enters through nextCheckState, code through SetDown, and both
 * change the state with Qt's signals blocked. SetGroup decides which list a button belongs to.
 */
#include "ui/speed_button.hpp"

#include <QSignalBlocker>

#include <algorithm>

namespace sonivel {

SpeedButton::SpeedButton(const QString& caption, QWidget* parent)
    : QToolButton(parent)
    , group_(std::make_shared<std::vector<SpeedButton*>>(1, this)) {
    setText(caption);
    setFocusPolicy(Qt::NoFocus);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
}

void SpeedButton::SetGroup(int index, bool allowAllUp, SpeedButton* peer) {
    auto& members = *group_;
    // Leaves the old list before group_ is replaced; otherwise former peers would go on releasing
    // this button.
    members.erase(std::remove(members.begin(), members.end(), this), members.end());
    groupIndex_ = index;
    allowAllUp_ = allowAllUp;
    if (peer != nullptr && peer != this) {
        group_ = peer->group_;
    } else {
        group_ = std::make_shared<std::vector<SpeedButton*>>();
    }
    group_->push_back(this);
    setCheckable(index != 0);
}

void SpeedButton::SetDownQuietly(bool down) {
    // Holds back toggled() only for this scope; clicked() comes after nextCheckState returns, so a
    // click's handler still runs.
    const QSignalBlocker blocker(this);
    setChecked(down);
}

void SpeedButton::SetDown(bool down) {
    if (groupIndex_ == 0) {
        return;
    }
    if (down) {
        for (SpeedButton* other : *group_) {
            if (other != this) {
                other->SetDownQuietly(false);
            }
        }
        SetDownQuietly(true);
        return;
    }
    if (!isChecked()) {
        return;
    }
    if (allowAllUp_) {
        SetDownQuietly(false);
    }
}

// Runs when the user clicks, before clicked() is emitted.
void SpeedButton::nextCheckState() {
    if (groupIndex_ == 0) {
        return;
    }
    if (isChecked()) {
        if (allowAllUp_) {
            SetDownQuietly(false);
        }
        return;
    }
    // With A down, clicking B releases A first and then checks B.
    SetDown(true);
}

} // namespace sonivel
