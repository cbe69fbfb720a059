// The X clipboard of one display for the end-to-end tests: "own FILE" holds CLIPBOARD with the
// file's text (saying "ready" once it does) until it is ended; "read" prints the text it holds.
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QTimer>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    QGuiApplication app(argc, argv);
    QClipboard* board = QGuiApplication::clipboard();
    if (std::strcmp(argv[1], "read") == 0) {
        const QByteArray text = board->text().toUtf8();
        std::fwrite(text.data(), 1, static_cast<std::size_t>(text.size()), stdout);
        return 0;
    }
    if (std::strcmp(argv[1], "own") != 0 || argc < 3) return 2;
    QFile file(QString::fromLocal8Bit(argv[2]));
    if (!file.open(QIODevice::ReadOnly)) return 1;
    board->setText(QString::fromUtf8(file.readAll()));
    QTimer::singleShot(0, [] {
        std::printf("ready\n");
        std::fflush(stdout);
    });
    return QGuiApplication::exec();
}
