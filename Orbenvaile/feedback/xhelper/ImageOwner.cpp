// Another X client for the feedback window's tests: takes CLIPBOARD with the image in the file its
// first argument names, prints "ready" and serves it until it is ended.
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QTimer>
#include <cstdio>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc < 2) return 2;
    const QImage image(QString::fromLocal8Bit(argv[1]));
    if (image.isNull()) return 2;
    QGuiApplication::clipboard()->setImage(image, QClipboard::Clipboard);
    QTimer::singleShot(0, [] {
        std::puts("ready");
        std::fflush(stdout);
    });
    return app.exec();
}
