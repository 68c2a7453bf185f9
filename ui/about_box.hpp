#pragma once
// AboutBox: the about box. Created once at start-up and kept, hidden except while the
// "About" command shows it modally. A fixed box with a close box; below its lines the
// licence and a Close button.
//
// GUI thread only.

#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QPushButton>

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

    // Shows the product line again (the version as this program has it).
    void ShowVersionLine();
    // Shows where the settings are written (`writePath`) and, when they were read from
    // another file at start-up (defaults shipped beside the program), that one too.
    void ShowSettingsPlace(const std::string& writePath, const std::string& readPath);

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The lines and the icon, each with its object name (tests find them by it).
    QLabel* productLine_ = nullptr;  // the product line, rewritten on every showing
    QLabel* authorLine_ = nullptr;   // author and date
    QLabel* contactLine_ = nullptr;  // contact
    QLabel* icon_ = nullptr;         // the icon
    QLabel* settingsLine_ = nullptr; // "Settings: PATH", the full path also its tool tip
    QLabel* licenceLine_ = nullptr;  // the licence and that there is no warranty
    QPushButton* closeButton_ = nullptr;
};

} // namespace sonivel
