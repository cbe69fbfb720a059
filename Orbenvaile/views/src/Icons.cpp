#include "Orbenvaile/views/Icons.hpp"

#include <QFile>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <algorithm>
#include <memory>

namespace Orbenvaile::views {

namespace {

QString q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

const SymbolIconName* find(std::string_view symbol) {
    const auto& names = symbolIconNames();
    const auto it = std::find_if(names.begin(), names.end(), [&](const auto& n) { return n.symbol == symbol; });
    return it == names.end() ? nullptr : &*it;
}

// Draws another icon in one colour, keeping its shape (its alpha).
class TintedEngine final : public QIconEngine {
public:
    TintedEngine(QIcon base, QColor tint) : base_(std::move(base)), tint_(tint) {}
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        QPixmap pm = tinted(rect.size() * ratio, mode, state);
        pm.setDevicePixelRatio(ratio);
        painter->drawPixmap(rect, pm);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return tinted(size, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return base_.actualSize(size, mode, state);
    }
    QIconEngine* clone() const override { return new TintedEngine(base_, tint_); }
    QString key() const override { return QStringLiteral("orbenvaile-tinted"); }

private:
    QPixmap tinted(const QSize& size, QIcon::Mode mode, QIcon::State state) const {
        // The base drawn at the full size asked (a theme may give a smaller one), then filled.
        QPixmap out(size);
        out.fill(Qt::transparent);
        QPainter p(&out);
        base_.paint(&p, QRect(QPoint(0, 0), size), Qt::AlignCenter, QIcon::Normal, state);
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        QColor colour = tint_;
        if (mode == QIcon::Disabled) colour.setAlphaF(colour.alphaF() * 0.4);
        p.fillRect(out.rect(), colour);
        return out;
    }

    QIcon base_;
    QColor tint_;
};

}  // namespace

const std::vector<SymbolIconName>& symbolIconNames() {
    static const std::vector<SymbolIconName> names = {
        {"apple.logo", ""},
        {"bell.badge", "preferences-system-notifications-symbolic"},
        {"checkmark.circle.fill", "emblem-ok-symbolic"},
        {"chevron.down", "pan-down-symbolic"},
        {"clock.arrow.circlepath", "document-open-recent-symbolic"},
        {"cursorarrow.click", "input-mouse-symbolic"},
        {"cursorarrow.click.2", "input-mouse-symbolic"},
        {"display", "video-display-symbolic"},
        {"display.2", "video-display-symbolic"},
        {"exclamationmark.circle.fill", "dialog-warning-symbolic"},
        {"eye", "view-reveal-symbolic"},
        {"g.circle.fill", ""},
        {"gearshape", "emblem-system-symbolic"},
        {"lock.display", "system-lock-screen-symbolic"},
        {"macwindow", "video-display-symbolic"},
        {"magnifyingglass", "edit-find-symbolic"},
        {"mic.fill", "audio-input-microphone-symbolic"},
        {"mic.slash.fill", "microphone-sensitivity-muted-symbolic"},
        {"pencil.tip.crop.circle", "document-edit-symbolic"},
        {"person.2", "system-users-symbolic"},
        {"person.2.slash", ""},
        {"person.badge.key", "dialog-password-symbolic"},
        {"person.badge.plus", "contact-new-symbolic"},
        {"phone", "call-start-symbolic"},
        {"phone.down", "call-stop-symbolic"},
        {"phone.down.fill", "call-stop-symbolic"},
        {"phone.fill", "call-start-symbolic"},
        {"power", "system-shutdown-symbolic"},
        {"questionmark.circle.fill", "dialog-question-symbolic"},
        {"rectangle.inset.filled.and.person.filled", "screen-shared-symbolic"},
        {"video.fill", "camera-web-symbolic"},
        {"video.slash.fill", "camera-disabled-symbolic"},
        {"xmark", "window-close-symbolic"},
        {"xmark.circle.fill", "edit-clear-symbolic"},
    };
    return names;
}

QIcon shippedSymbolIcon(std::string_view symbol) {
    if (!find(symbol)) return {};
    const QString path = ":/symbols/" + q(symbol) + ".svg";
    return QFile::exists(path) ? QIcon(path) : QIcon();
}

QIcon symbolIcon(std::string_view symbol, const QColor& tint) {
    const SymbolIconName* name = find(symbol);
    if (!name) return {};
    QIcon icon;
    if (!name->themeName.empty()) icon = QIcon::fromTheme(q(name->themeName));
    if (icon.isNull()) icon = shippedSymbolIcon(symbol);
    if (icon.isNull() || !tint.isValid()) return icon;
    return QIcon(new TintedEngine(icon, tint));
}

}  // namespace Orbenvaile::views
