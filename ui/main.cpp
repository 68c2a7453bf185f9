// Sonivel: a two-channel peak level meter and sine test-tone generator for a sound card.

#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Sonivel Meter Generator");
    QMainWindow window;
    window.setWindowTitle("  Sonivel");
    window.setFixedSize(381, 477);
    window.show();
    return QApplication::exec();
}
