// For window tests: what a person would see wrong in a shown window. Texts cut off: a label or
// button whose text needs more room than it has, or that reaches outside what its window or a
// parent shows, named with the room it lacks (scrolled lists count only across: what lies below
// their fold scrolls into view); a button with only a picture that reaches outside; a short label
// (a row's name, a few words) broken over two lines; neighbours in a row or column that run into
// each other. Symbols not drawn: a widget that names a symbol (its "symbol" property) and shows
// no picture. Windows reaching outside their screen: a shown window, pop-up or menu whose frame
// leaves the available part (without panels) of the screen it is on.
#pragma once

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QBoxLayout>
#include <QScreen>
#include <QCheckBox>
#include <QFontMetrics>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTextDocument>
#include <QStyle>
#include <QToolButton>
#include <algorithm>
#include <optional>
#include <QWidget>
#include <string>
#include <vector>

namespace testing::shell {

namespace detail {

inline std::string describe(const QWidget& w, const QString& text) {
    return w.metaObject()->className() + std::string(" \"") + w.objectName().toStdString() + "\" (\"" +
           text.left(60).toStdString() + "\")";
}

// The first ancestor (up to `root`) that leaves part of `shown` (a rectangle of `w`) off screen;
// none when all of it is shown. Inside a scrolled view only its sides count: what lies above or
// below the fold scrolls into view.
inline const QWidget* clippedBy(const QWidget& w, QRect shown, const QWidget& root) {
    const QWidget* child = &w;
    for (const QWidget* parent = w.parentWidget(); parent != nullptr && child != &root;
         child = parent, parent = parent->parentWidget()) {
        shown.translate(child->pos());
        const QRect limit = parent->rect();
        if (qobject_cast<const QAbstractScrollArea*>(parent->parentWidget()) != nullptr) {
            if (shown.left() < limit.left() || shown.right() > limit.right()) return parent;
            shown.setTop(std::max(shown.top(), limit.top()));
            shown.setBottom(std::min(shown.bottom(), limit.bottom()));
            if (shown.isEmpty()) return nullptr;  // scrolled out of view
        } else if (!limit.contains(shown)) {
            return parent;
        }
    }
    return nullptr;
}

// Where a label's text lies within it, given the room the text needs.
inline QRect textPart(const QLabel& l, const QRect& room, const QSize& need) {
    const QSize size(std::min(need.width(), room.width()), std::min(need.height(), room.height()));
    return QStyle::alignedRect(l.layoutDirection(), l.alignment(), size, room);
}

// A label's text of a few words and no sentence: a name or a row's title, which reads wrong broken.
inline bool shortText(const QString& text) {
    const QString plain = text.simplified();
    if (plain.contains(". ") || plain.endsWith('.') || plain.contains('\n')) return false;
    return plain.count(' ') < 4;
}

// A short word-wrapped label laid out on more than one line.
inline std::optional<std::string> brokenOverLines(const QLabel& l, const QRect& room) {
    if (!l.wordWrap() || !shortText(l.text()) || Qt::mightBeRichText(l.text())) return std::nullopt;
    const QFontMetrics fm(l.font());
    const QRect wrapped = fm.boundingRect(QRect(0, 0, room.width(), 100000), Qt::TextWordWrap, l.text());
    if (wrapped.height() < 2 * fm.lineSpacing()) return std::nullopt;
    return describe(l, l.text()) + " breaks over " + std::to_string(wrapped.height() / fm.lineSpacing()) +
           " lines in " + std::to_string(room.width()) + " across";
}

// Items of one row or column (a box layout) that overlap: the row had less room than it needs.
inline void runInto(const QLayout& layout, std::vector<std::string>& out) {
    const auto* box = qobject_cast<const QBoxLayout*>(&layout);
    std::vector<std::pair<QRect, std::string>> items;
    for (int i = 0; i < layout.count(); ++i) {
        QLayoutItem* item = layout.itemAt(i);
        if (item->spacerItem() != nullptr) continue;
        if (QLayout* inner = item->layout()) {
            runInto(*inner, out);
            if (!inner->isEmpty()) items.emplace_back(item->geometry(), "a row of " + std::to_string(inner->count()));
            continue;
        }
        if (const QWidget* w = item->widget(); w != nullptr && !w->isHidden())
            items.emplace_back(w->geometry(), describe(*w, w->accessibleName()));
    }
    if (box == nullptr) return;
    for (std::size_t a = 0; a + 1 < items.size(); ++a)
        for (std::size_t b = a + 1; b < items.size(); ++b)
            if (items[a].first.intersects(items[b].first))
                out.push_back(items[a].second + " runs into " + items[b].second);
}

}  // namespace detail

// What `root` (a shown window or widget) shows cut off; empty when every text fits.
inline std::vector<std::string> cutTexts(const QWidget& root) {
    std::vector<std::string> cut;
    QList<const QWidget*> widgets{&root};
    for (const QWidget* w : root.findChildren<QWidget*>()) widgets << w;
    for (const QWidget* w : widgets) {
        if (!w->isVisible()) continue;
        if (const auto* l = qobject_cast<const QLabel*>(w)) {
            const QString text = l->text();
            if (text.isEmpty() || !l->pixmap().isNull()) continue;
            const QRect room = l->contentsRect().adjusted(l->margin(), l->margin(), -l->margin(), -l->margin());
            QSize need;
            if (Qt::mightBeRichText(text) && l->textFormat() != Qt::PlainText) {
                QTextDocument doc;
                doc.setDefaultFont(l->font());
                doc.setDocumentMargin(0);
                doc.setHtml(text);
                if (l->wordWrap()) doc.setTextWidth(room.width());
                need = QSize(static_cast<int>(doc.idealWidth()), static_cast<int>(doc.size().height()));
            } else {
                const QFontMetrics fm(l->font());
                const int flags = l->wordWrap() ? Qt::TextWordWrap : 0;
                need = fm.boundingRect(QRect(0, 0, l->wordWrap() ? room.width() : 100000, 100000), flags, text).size();
            }
            if (auto broken = detail::brokenOverLines(*l, room)) cut.push_back(*broken);
            if (need.width() > room.width() + 1 || need.height() > room.height() + 1)
                cut.push_back(detail::describe(*l, text) + " needs " + std::to_string(need.width()) + "x" +
                              std::to_string(need.height()) + ", has " + std::to_string(room.width()) + "x" +
                              std::to_string(room.height()));
            else if (const QWidget* by = detail::clippedBy(*l, detail::textPart(*l, room, need), root))
                cut.push_back(detail::describe(*l, text) + " reaches outside its " + by->metaObject()->className() +
                              " \"" + by->objectName().toStdString() + "\"");
            continue;
        }
        if (const auto* b = qobject_cast<const QAbstractButton*>(w)) {
            const QString text = b->text();
            const auto* t = qobject_cast<const QToolButton*>(b);
            if (text.isEmpty() || (t && t->toolButtonStyle() == Qt::ToolButtonIconOnly)) {
                // A picture only: it must still be wholly shown.
                if (const QWidget* by = detail::clippedBy(*b, b->rect(), root))
                    cut.push_back(detail::describe(*b, b->accessibleName()) + " reaches outside its " +
                                  by->metaObject()->className() + " \"" + by->objectName().toStdString() + "\"");
                continue;
            }
            const QSize hint = b->sizeHint();
            if (hint.width() > b->width() + 1 || hint.height() > b->height() + 1)
                cut.push_back(detail::describe(*b, text) + " needs " + std::to_string(hint.width()) + "x" +
                              std::to_string(hint.height()) + ", has " + std::to_string(b->width()) + "x" +
                              std::to_string(b->height()));
            else if (const QWidget* by = detail::clippedBy(*b, b->rect(), root))
                cut.push_back(detail::describe(*b, text) + " reaches outside its " + by->metaObject()->className() +
                              " \"" + by->objectName().toStdString() + "\"");
        }
    }
    for (const QWidget* w : widgets)
        if (w->isVisible() && w->layout() != nullptr) detail::runInto(*w->layout(), cut);
    return cut;
}

// Whether an image has pixels that are more than faintly covered.
inline bool drawsSomething(const QImage& image) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x)
            if (qAlpha(argb.pixel(x, y)) > 128) return true;
    return false;
}

// The symbols that `root` names on a shown widget and draws nothing for.
inline std::vector<std::string> undrawnSymbols(const QWidget& root) {
    std::vector<std::string> undrawn;
    for (const QWidget* w : root.findChildren<QWidget*>()) {
        const QVariant symbol = w->property("symbol");
        if (!symbol.isValid() || !w->isVisible()) continue;
        QImage image;
        if (const auto* b = qobject_cast<const QAbstractButton*>(w)) image = b->icon().pixmap(b->iconSize()).toImage();
        if (const auto* l = qobject_cast<const QLabel*>(w)) image = l->pixmap().toImage();
        if (image.isNull() || !drawsSomething(image)) undrawn.push_back(symbol.toString().toStdString());
    }
    return undrawn;
}

// What of the shown top-level `window` reaches outside the available geometry of the screen that
// holds its centre, named with the edges it passes; empty when it lies inside.
inline std::vector<std::string> outsideScreen(const QWidget& window) {
    if (!window.isVisible() || !window.isWindow()) return {};
    const QRect frame = window.frameGeometry();
    const std::string name = detail::describe(window, window.windowTitle());
    const QScreen* screen = QGuiApplication::screenAt(frame.center());
    if (screen == nullptr) return {name + " reaches outside its screen: it lies on no screen"};
    const QRect area = screen->availableGeometry();
    if (area.contains(frame)) return {};
    const auto rect = [](const QRect& r) {
        return std::to_string(r.width()) + "x" + std::to_string(r.height()) + "+" + std::to_string(r.x()) + "+" +
               std::to_string(r.y());
    };
    std::string edges;
    const auto edge = [&](bool past, const char* which) {
        if (past) edges += std::string(edges.empty() ? "" : ", ") + which;
    };
    edge(frame.left() < area.left(), "left");
    edge(frame.top() < area.top(), "top");
    edge(frame.right() > area.right(), "right");
    edge(frame.bottom() > area.bottom(), "bottom");
    return {name + " reaches outside its screen (" + edges + "): " + rect(frame) + " on " + rect(area)};
}

// Every shown top-level window of the application that reaches outside its screen; the tray
// icon's own window is the tray host's to place, inside its panel.
inline std::vector<std::string> windowsOutsideTheirScreens() {
    std::vector<std::string> out;
    for (const QWidget* w : QApplication::topLevelWidgets()) {
        if (w->inherits("QSystemTrayIconSys")) continue;
        for (auto& o : outsideScreen(*w)) out.push_back(std::move(o));
    }
    return out;
}

}  // namespace testing::shell
