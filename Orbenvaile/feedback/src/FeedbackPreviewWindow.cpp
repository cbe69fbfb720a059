#include "Orbenvaile/feedback/FeedbackWindow.hpp"

#include <QCloseEvent>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPdfDocument>
#include <QPixmap>
#include <QVBoxLayout>
#include <algorithm>

namespace Orbenvaile::feedback {

FeedbackPreviewWindow::FeedbackPreviewWindow(const std::filesystem::path& file, const std::string& mimeType,
                                             std::size_t size)
    : QWidget(nullptr, Qt::Window) {
    setObjectName("feedbackPreview");
    setAttribute(Qt::WA_DeleteOnClose);
    const QString path = QString::fromStdString(file.string());
    setWindowTitle(QString::fromStdString(file.filename().string()));
    auto* layout = new QVBoxLayout(this);
    const QString type = QString::fromStdString(mimeType);
    QImage image;
    if (type.startsWith("image/") && image.load(path)) {
        auto* picture = new QLabel;
        picture->setTextFormat(Qt::PlainText);
        picture->setPixmap(
            QPixmap::fromImage(image.width() > 900 || image.height() > 700
                                   ? image.scaled(900, 700, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                                   : image));
        picture->setAlignment(Qt::AlignCenter);
        layout->addWidget(picture);
    } else if (QPdfDocument pdf;
               type == "application/pdf" && pdf.load(path) == QPdfDocument::Error::None && pdf.pageCount() > 0) {
        // The first page, fitted into the window.
        const QSizeF points = pdf.pagePointSize(0);
        const double scale = std::min(900.0 / std::max(points.width(), 1.0), 700.0 / std::max(points.height(), 1.0));
        auto* page = new QLabel;
        page->setTextFormat(Qt::PlainText);
        page->setObjectName("feedbackPreviewPage");
        page->setPixmap(QPixmap::fromImage(pdf.render(0, (points * scale).toSize())));
        page->setAlignment(Qt::AlignCenter);
        layout->addWidget(page);
    } else if (type.startsWith("text/") || type == "application/json") {
        QFile in(path);
        auto* text = new QPlainTextEdit;
        text->setReadOnly(true);
        if (in.open(QIODevice::ReadOnly)) text->setPlainText(QString::fromUtf8(in.readAll()));
        layout->addWidget(text);
    } else {
        auto* about = new QLabel(QString::fromStdString(file.filename().string() + "\n" + mimeType + " · " +
                                                        KTWelkorLite::feedbackByteCount(size)));
        about->setTextFormat(Qt::PlainText);
        about->setAlignment(Qt::AlignCenter);
        layout->addWidget(about);
    }
    resize(480, 360);
}

void FeedbackPreviewWindow::closeEvent(QCloseEvent* event) {
    auto closed = std::move(onClosed);
    onClosed = nullptr;
    QWidget::closeEvent(event);
    if (closed) closed();
}

}  // namespace Orbenvaile::feedback
