// The X clipboard of one display for the end-to-end tests: "own FILE" holds CLIPBOARD with the
// file's text (saying "ready" once it does) until it is ended; "read" prints the text it holds.
// And a drag source, as a file manager is one: "drag X Y FILE" shows a small window at X,Y (saying
// "ready" once it shows) that, pressed, drags FILE's address until released ("pointer in" when the
// pointer comes over it, "pressed", "dragging" once the
// drag has the pointer, "accepted" each time the window under it takes the drop), then prints
// whether the drop was taken and ends.
#include <QClipboard>
#include <QDrag>
#include <QEvent>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QPainter>
#include <QRasterWindow>
#include <QTimer>
#include <QUrl>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void say(const char* what) {
    std::printf("%s\n", what);
    std::fflush(stdout);
}

class DragSource : public QRasterWindow {
public:
    explicit DragSource(QString file) : file_(std::move(file)) {}

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(QRect(QPoint(), size()), QColor(40, 90, 200)); }
    void exposeEvent(QExposeEvent* e) override {
        QRasterWindow::exposeEvent(e);
        if (isExposed() && !said_) {
            said_ = true;
            std::printf("ready\n");
            std::fflush(stdout);
        }
    }
    bool event(QEvent* e) override {
        if (e->type() == QEvent::Enter) say("pointer in");
        return QRasterWindow::event(e);
    }
    void mousePressEvent(QMouseEvent*) override {
        say("pressed");
        auto* drag = new QDrag(this);
        auto* data = new QMimeData;
        data->setUrls({QUrl::fromLocalFile(file_)});
        drag->setMimeData(data);
        QObject::connect(drag, &QDrag::actionChanged, [](Qt::DropAction action) {
            if (action == Qt::CopyAction) say("accepted");
        });
        QTimer::singleShot(0, [] { say("dragging"); });
        const Qt::DropAction done = drag->exec(Qt::CopyAction);
        std::printf("%s\n", done == Qt::CopyAction ? "taken" : "refused");
        std::fflush(stdout);
        QTimer::singleShot(0, [] { QGuiApplication::quit(); });
    }

private:
    QString file_;
    bool said_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    QGuiApplication app(argc, argv);
    if (std::strcmp(argv[1], "drag") == 0) {
        if (argc < 5) return 2;
        DragSource source(QString::fromLocal8Bit(argv[4]));
        source.setFlags(Qt::Window | Qt::FramelessWindowHint);
        source.setGeometry(std::atoi(argv[2]), std::atoi(argv[3]), 80, 80);
        source.show();
        return QGuiApplication::exec();
    }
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
