// The least a Qt window costs: an empty QWidget of the size and title given, shown, waiting for
// events until it is ended. The anchor of the start-up and CPU benchmarks of the real program.
// Usage: minimal_window WIDTH HEIGHT TITLE   (pixels)
#include <QApplication>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int width = argc == 4 ? std::atoi(argv[1]) : 0;
    const int height = argc == 4 ? std::atoi(argv[2]) : 0;
    if (width <= 0 || height <= 0) {
        std::fprintf(stderr, "usage: minimal_window WIDTH HEIGHT TITLE\n");
        return 2;
    }
    QWidget window;
    window.setWindowTitle(QString::fromLocal8Bit(argv[3]));
    window.setFixedSize(width, height);
    window.show();
    return app.exec();
}
