/*
 * Creates labels, buttons, edits and framed panels at given pixel positions. Each control is
 * handed to its Qt parent, which owns and deletes it, so callers may keep the returned pointer but
 * must not outlive the parent with it.
 */
#include "ui/widget_makers.hpp"

#include "ui/canvas_view.hpp"
#include "ui/fonts.hpp"

#include <QFrame>

#include <algorithm>

namespace sonivel {

void FitLabel(QLabel* label) {
    const QSize hint = label->sizeHint();
    // Only ever grows the label: one 40 wide whose text needs 60 becomes 60, while one 80 wide
    // stays 80.
    label->resize(std::max(label->width(), hint.width()), std::max(label->height(), hint.height()));
}

QLabel* MakeLabel(QWidget* parent, const QString& text, int x, int y, int width, int height) {
    auto* label = new QLabel(text, parent);
    label->move(x, y);
    label->resize(width, height);
    FitLabel(label);
    return label;
}

QPushButton* MakeButton(QWidget* parent, const QString& caption, int x, int y, int width,
                        int height) {
    auto* button = new QPushButton(caption, parent);
    button->setGeometry(x, y, width, height);
    // Keeps Enter in a dialog from pressing this button just because it has the focus.
    button->setAutoDefault(false);
    return button;
}

SpeedButton* MakeSpeedButton(QWidget* parent, const QString& caption, int x, int y, int width,
                             int height) {
    auto* button = new SpeedButton(caption, parent);
    button->setGeometry(x, y, width, height);
    return button;
}

QLineEdit* MakeEdit(QWidget* parent, const QString& text, int x, int y, int width, int height) {
    auto* edit = new QLineEdit(text, parent);
    edit->setGeometry(x, y, width, height);
    return edit;
}

void MakePanel(CanvasView* view, const QString& title, int x, int y, int width, int height,
               bool raised) {
    auto* frame = new QFrame(view);
    if (raised) {
        frame->setFrameStyle(QFrame::Panel | QFrame::Raised);
        frame->setLineWidth(2);
    } else {
        frame->setFrameStyle(QFrame::Box | QFrame::Sunken);
    }
    frame->setGeometry(x, y, width, height);
    view->MarkDecoration(frame);
    // Made after the frame, so it stacks above it; starting 7 pixels higher, it straddles the top
    // edge.
    QLabel* caption = MakeLabel(view, title, x + 8, y - 7);
    caption->setFont(UiFont(Face::Arial, 13, true));
    // MakeLabel measured the text in the default font, so the size is fitted again for the bold
    // one.
    FitLabel(caption);
    // The filled background hides the frame line behind the title.
    caption->setAutoFillBackground(true);
}

} // namespace sonivel
