#pragma once
// Speed buttons: tool buttons that stay down. Buttons sharing a group index act together:
// in a group without "all up" exactly one is down, and clicking the down one leaves it down;
// with "all up" a click flips the button. The click handler (the clicked() signal) runs
// after the button has taken its new state, also when a click leaves it as it was.
// Setting Down from code moves the group the same way but runs no handler.
//
// GUI thread only.

#include <QToolButton>

#include <memory>
#include <vector>

namespace sonivel {

class SpeedButton : public QToolButton {
    Q_OBJECT
public:
    SpeedButton(const QString& caption, QWidget* parent);

    // Joins the group `index` of `peer` (or starts a group of its own when peer is null).
    // Index 0 means no group: the button never stays down.
    void SetGroup(int index, bool allowAllUp, SpeedButton* peer = nullptr);

    int GroupIndex() const { return groupIndex_; }
    bool AllowAllUp() const { return allowAllUp_; }
    bool Down() const { return isChecked(); }
    // Puts the button down (releasing the others of its group) or up; no handler runs.
    // Without "all up", putting the down button up is refused: the group keeps one button
    // down, and another one goes down by being set down itself.
    void SetDown(bool down);

protected:
    void nextCheckState() override;

private:
    void SetDownQuietly(bool down);

    int groupIndex_ = 0;
    bool allowAllUp_ = false;
    std::shared_ptr<std::vector<SpeedButton*>> group_;
};

} // namespace sonivel
