#pragma once
// TForm3: the about box. Created once at start-up and kept, hidden except while the
// "About" command shows it modally.
//
// GUI thread only.

#include <QDialog>
#include <QLabel>

namespace sonivel {

inline constexpr const char* kVersionLine = "Sonivel Version 1.25";

class TForm3 : public QDialog {
    Q_OBJECT
public:
    explicit TForm3(QWidget* parent = nullptr);

    QLabel* Label1; // the product line, rewritten on every showing
    QLabel* Label2; // author and date
    QLabel* Label3; // contact
};

} // namespace sonivel
