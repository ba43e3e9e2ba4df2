#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Norvique Lumetra");
    // The main window grows into the full application as its controller lands.
    QMainWindow window;
    window.setWindowTitle("Norvique Lumetra");
    window.resize(1024, 700);
    window.show();
    return QApplication::exec();
}
