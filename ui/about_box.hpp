#pragma once
// AboutBox: the about box. Created once at start-up and kept, hidden except while the
// "About" command shows it modally. A fixed box with a close box and no buttons.
//
// GUI thread only.

#include <QDialog>
#include <QImage>
#include <QLabel>

#include <string>

namespace sonivel {

// The about box's product line.
std::string VersionLine();

class AboutBox : public QDialog {
    Q_OBJECT
public:
    explicit AboutBox(QWidget* parent = nullptr);

    // The program's 48 x 48 icon: a little meter bar beside a sine wave.
    static QImage DrawIcon();

    QLabel* productLine; // the product line, rewritten on every showing
    QLabel* authorLine;  // author and date
    QLabel* contactLine; // contact
    QLabel* icon;        // the icon

protected:
    void showEvent(QShowEvent* event) override;
};

} // namespace sonivel
