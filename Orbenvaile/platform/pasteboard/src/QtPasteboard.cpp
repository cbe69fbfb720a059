#include "Orbenvaile/platform/QtPasteboard.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QObject>

namespace Orbenvaile::platform {

QtPasteboard::QtPasteboard() : context_(std::make_unique<QObject>()) {
    QObject::connect(QGuiApplication::clipboard(), &QClipboard::changed, context_.get(), [this](QClipboard::Mode mode) {
        if (mode == QClipboard::Clipboard) ++count_;
    });
}

QtPasteboard::~QtPasteboard() = default;

std::int64_t QtPasteboard::changeCount() const { return count_; }

std::optional<std::string> QtPasteboard::text() const {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (!data || !data->hasText()) return std::nullopt;
    return data->text().toStdString();
}

std::int64_t QtPasteboard::setText(const std::string& text) {
    // Qt signals the change of its own write before setText returns.
    QGuiApplication::clipboard()->setText(QString::fromStdString(text), QClipboard::Clipboard);
    return count_;
}

}  // namespace Orbenvaile::platform
