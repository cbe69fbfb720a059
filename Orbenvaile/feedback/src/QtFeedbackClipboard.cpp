#include "Orbenvaile/feedback/FeedbackWindow.hpp"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QUrl>

namespace Orbenvaile::feedback {

namespace {

const QMimeData* clipboardData() {
    return QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
}

bool pasteable(const QString& format) {
    for (const auto& t : KTWelkorLite::pasteableContentTypes())
        if (format == QString::fromStdString(t)) return true;
    return format == KTWelkorLite::WelkorClipboard::kTIFFType;
}

}  // namespace

std::vector<std::string> QtFeedbackClipboard::types() {
    std::vector<std::string> out;
    const QMimeData* data = clipboardData();
    if (!data) return out;
    for (const auto& f : data->formats()) out.push_back(f.toStdString());
    // An image Qt holds in its own form is offered as PNG.
    if (data->hasImage() && !data->hasFormat("image/png")) out.push_back("image/png");
    return out;
}

std::vector<std::filesystem::path> QtFeedbackClipboard::filePaths() {
    std::vector<std::filesystem::path> out;
    const QMimeData* data = clipboardData();
    if (!data || !data->hasUrls()) return out;
    for (const auto& url : data->urls())
        if (url.isLocalFile()) out.emplace_back(url.toLocalFile().toStdString());
    return out;
}

std::vector<KTWelkorLite::WelkorClipboardItem> QtFeedbackClipboard::items() {
    const QMimeData* data = clipboardData();
    if (!data) return {};
    KTWelkorLite::WelkorClipboardItem item;
    // X clients (Qt, GTK) offer one image in every format they can write; beside PNG the others
    // are conversions of it, and JPEG would be taken first and lose detail.
    const bool png = data->hasFormat("image/png");
    for (const auto& f : data->formats()) {
        if (!pasteable(f) || (png && f.startsWith("image/") && f != "image/png")) continue;
        const QByteArray bytes = data->data(f);
        item.representations.emplace_back(f.toStdString(), std::string(bytes.constData(), bytes.size()));
    }
    // An image offered only as TIFF, or only in Qt's own form, goes in as PNG; one that does not
    // decode adds nothing.
    if (!data->hasFormat("image/png") && !data->hasFormat("image/jpeg") && !data->hasFormat("application/pdf")) {
        QImage image;
        if (data->hasFormat(KTWelkorLite::WelkorClipboard::kTIFFType))
            image = QImage::fromData(data->data(KTWelkorLite::WelkorClipboard::kTIFFType), "TIFF");
        if (image.isNull() && data->hasImage()) image = qvariant_cast<QImage>(data->imageData());
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!image.isNull() && image.save(&buffer, "PNG"))
            item.representations.emplace_back("image/png", std::string(png.constData(), png.size()));
    }
    if (item.representations.empty()) return {};
    return {item};
}

}  // namespace Orbenvaile::feedback
