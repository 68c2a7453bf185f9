#include "ui/unit3.hpp"

#include "ui/fonts.hpp"

namespace sonivel {

TForm3::TForm3(QWidget* parent)
    : QDialog(parent) {
    setWindowTitle("About Sonivel");
    setFixedSize(351, 148);
    Label1 = new QLabel(kVersionLine, this);
    Label1->setFont(UiFont(Face::Arial, 16, true));
    Label1->setGeometry(80, 20, 260, 24);
    Label2 = new QLabel("Sonivel sound card level meter and test-tone generator", this);
    Label2->setFont(UiFont(Face::Arial, 12));
    Label2->setGeometry(80, 56, 260, 18);
    Label3 = new QLabel("See the help page for how to use it", this);
    Label3->setFont(UiFont(Face::Arial, 12));
    Label3->setGeometry(80, 80, 260, 18);
}

} // namespace sonivel
