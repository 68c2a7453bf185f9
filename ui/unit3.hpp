#pragma once
// TForm3: the about box. Created once at start-up and kept, hidden except while the
// "About" command shows it modally. A fixed box with a close box and no buttons.
//
// GUI thread only.

#include "sonivel_version.hpp"

#include <QDialog>
#include <QImage>
#include <QLabel>

namespace sonivel {

// The version comes from the project's one version number (CMakeLists.txt).
inline constexpr const char* kVersionLine = "Sonivel Version " SONIVEL_VERSION;

class TForm3 : public QDialog {
    Q_OBJECT
public:
    explicit TForm3(QWidget* parent = nullptr);

    // The program's 48 x 48 icon: a little meter bar beside a sine wave.
    static QImage DrawIcon();

    QLabel* Label1; // the product line, rewritten on every showing
    QLabel* Label2; // author and date
    QLabel* Label3; // contact
    QLabel* image1; // the icon

protected:
    void showEvent(QShowEvent* event) override;
};

} // namespace sonivel
