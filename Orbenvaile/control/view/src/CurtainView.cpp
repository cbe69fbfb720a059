#include "Orbenvaile/control_view/CurtainView.hpp"

#include <QDateTime>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

namespace Orbenvaile::views {
namespace {

using Look = CurtainLook;

QString q(const std::string& s) { return QString::fromStdString(s); }
std::string s(const QString& q) { return q.toStdString(); }

// Sizes in pixels, after the system's text styles.
constexpr int clockSize = 96, title2 = 22, title3 = 20, body = 15, callout = 13;
constexpr int spacing = 8;
constexpr int boxWidth = 340, boxHeight = 40, boxMargin = 12, boxRadius = 9;

const QColor white(255, 255, 255);
QColor faded(double alpha) {
    QColor c = white;
    c.setAlphaF(alpha);
    return c;
}
const QColor secondary = faded(0.55);
const QColor red(255, 69, 58);
const QColor yellow(255, 214, 10);

QFont font(int pixels, QFont::Weight weight = QFont::Normal) {
    QFont f;
    f.setPixelSize(pixels);
    f.setWeight(weight);
    return f;
}

// The locale's long date without its year: weekday, day and month in the locale's order.
QString dayAndMonth(const QDateTime& when, const QLocale& locale) {
    QString format = locale.dateFormat(QLocale::LongFormat);
    static const QRegularExpression year(R"(\s*('[^']*'\s*)?[,./-]?\s*y+[.年년]?\s*)");
    format.replace(year, " ");
    format = format.trimmed();
    while (format.endsWith(',') || format.endsWith('-') || format.endsWith('/')) format.chop(1);
    while (format.startsWith(',')) format.remove(0, 1);
    return locale.toString(when.date(), format.trimmed());
}

// The locale's short time form kept to hour, minute and any day-half marker. The C locale's short
// form carries seconds, which would stand still on a cover drawn anew once a minute.
QString hourAndMinute(const QLocale& locale) {
    const QString format = locale.timeFormat(QLocale::ShortFormat);
    QString out, between;  // `between`: the literal text since the last field kept
    for (qsizetype i = 0; i < format.size();) {
        qsizetype end = i + 1;
        if (format[i] == u'\'') {
            end = format.indexOf(u'\'', i + 1);
            end = end < 0 ? format.size() : end + 1;
            between += format.mid(i, end - i);
        } else if (format[i].isLetter()) {
            while (end < format.size() && format[end] == format[i]) ++end;
            // Seconds and milliseconds go with the separator before them.
            if (format[i] != u's' && format[i] != u'z') out += between + format.mid(i, end - i);
            between.clear();
        } else {
            between += format[i];
        }
        i = end;
    }
    return (out + between).trimmed();
}

// One row of the stack: its height, and how it draws itself centred in a band of that height.
struct Row {
    int height;
    std::function<void(QPainter&, const QRect&)> draw;
};

void drawLock(QPainter& p, const QRect& band) {
    const QPointF c = QRectF(band).center();
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(secondary, 2.5);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(c.x() - 6, c.y() - 12, 12, 14), 0, 180 * 16);
    p.drawLine(QPointF(c.x() - 6, c.y() - 5), QPointF(c.x() - 6, c.y() - 1));
    p.drawLine(QPointF(c.x() + 6, c.y() - 5), QPointF(c.x() + 6, c.y() - 1));
    p.setPen(Qt::NoPen);
    p.setBrush(secondary);
    p.drawRoundedRect(QRectF(c.x() - 10, c.y() - 2, 20, 15), 3, 3);
}

void drawCapsLockSymbol(QPainter& p, const QRectF& r, const QColor& colour) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    const double x = r.x(), y = r.y(), w = r.width();
    QPolygonF arrow;
    arrow << QPointF(x + w / 2, y) << QPointF(x + w, y + w / 2) << QPointF(x + w * 0.72, y + w / 2)
          << QPointF(x + w * 0.72, y + w * 0.8) << QPointF(x + w * 0.28, y + w * 0.8)
          << QPointF(x + w * 0.28, y + w / 2) << QPointF(x, y + w / 2);
    p.drawPolygon(arrow);
    p.drawRect(QRectF(x + w * 0.28, y + w * 0.9, w * 0.44, w * 0.12));
}

void drawBubbleSymbol(QPainter& p, const QRectF& r, const QColor& colour) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(r.x(), r.y(), r.width(), r.height() * 0.78), 4, 4);
    QPolygonF tail;
    tail << QPointF(r.x() + r.width() * 0.25, r.y() + r.height() * 0.7)
         << QPointF(r.x() + r.width() * 0.2, r.bottom()) << QPointF(r.x() + r.width() * 0.5, r.y() + r.height() * 0.7);
    bubble.addPolygon(tail);
    p.drawPath(bubble.simplified());
    p.setPen(QPen(Qt::black, 2));
    const double cx = r.center().x();
    p.drawLine(QPointF(cx, r.y() + 3), QPointF(cx, r.y() + r.height() * 0.5));
    p.drawPoint(QPointF(cx, r.y() + r.height() * 0.64));
}

using Symbol = void (*)(QPainter&, const QRectF&, const QColor&);

// A line of text in one colour, with a symbol before it, wrapped to `width` and centred.
Row label(const QString& text, const QFont& f, const QColor& colour, int width, Symbol symbol = nullptr) {
    const int symbolWidth = symbol ? static_cast<int>(QFontMetrics(f).height() * 0.8) + 6 : 0;
    const int textWidth = std::max(40, width - symbolWidth);
    const QRect bounds =
        QFontMetrics(f).boundingRect(QRect(0, 0, textWidth, 10'000), Qt::AlignHCenter | Qt::TextWordWrap, text);
    return {bounds.height(), [=](QPainter& p, const QRect& band) {
                const int total = bounds.width() + symbolWidth;
                const int left = band.center().x() - total / 2;
                if (symbol) {
                    const double side = QFontMetrics(f).height() * 0.8;
                    symbol(p, QRectF(left, band.y() + (QFontMetrics(f).height() - side) / 2, side, side), colour);
                }
                p.setFont(f);
                p.setPen(colour);
                p.drawText(QRect(left + symbolWidth, band.y(), bounds.width() + 1, band.height()),
                           Qt::AlignHCenter | Qt::TextWordWrap, text);
            }};
}

void drawSpinner(QPainter& p, const QPointF& centre, std::int64_t phase) {
    p.setRenderHint(QPainter::Antialiasing);
    constexpr int spokes = 8;
    for (int i = 0; i < spokes; ++i) {
        const int age = static_cast<int>(((phase - i) % spokes + spokes) % spokes);
        QPen pen(faded(1.0 - 0.11 * age), 2, Qt::SolidLine, Qt::RoundCap);
        p.setPen(pen);
        p.save();
        p.translate(centre);
        p.rotate(360.0 * i / spokes);
        p.drawLine(QPointF(0, -4), QPointF(0, -8));
        p.restore();
    }
}

Row passwordBox(const Look& look, int width, std::int64_t phase) {
    const int w = std::min(boxWidth, std::max(120, width - 24));
    return {boxHeight + 6, [=](QPainter& p, const QRect& band) {
                p.setRenderHint(QPainter::Antialiasing);
                const QRectF box(band.center().x() - w / 2.0, band.y() + 6, w, boxHeight);
                QPainterPath shape;
                shape.addRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), boxRadius, boxRadius);
                p.fillPath(shape, faded(0.08));
                p.setPen(QPen(look.alert ? QColor(255, 69, 58, 230) : faded(0.35), 1));
                p.setBrush(Qt::NoBrush);
                p.drawPath(shape);

                const QFont f = font(title3);
                const QFontMetrics m(f);
                const double spinnerRoom = look.spinner ? 16 + 6 : 0;
                const double textRoom = box.width() - 2 * boxMargin - 1.5 - 6 - spinnerRoom;
                // Cut at the head: the end of what was typed stays in sight.
                const QString text = m.elidedText(q(look.boxText), Qt::ElideLeft, static_cast<int>(textRoom));
                const double left = box.x() + boxMargin;
                p.setFont(f);
                p.setPen(look.placeholder ? faded(0.35) : white);
                const double textWidth = m.horizontalAdvance(text);
                p.drawText(QRectF(left, box.y(), textWidth + 2, box.height()), Qt::AlignVCenter | Qt::AlignLeft, text);
                if (look.caret)
                    p.fillRect(QRectF(left + textWidth + 6, box.center().y() - 10, 1.5, 20), faded(0.8));
                if (look.spinner) drawSpinner(p, QPointF(box.right() - boxMargin - 8, box.center().y()), phase);
            }};
}

}  // namespace

CurtainLook CurtainView::look(const CurtainModel& model, std::int64_t wallMs, const QLocale& locale) {
    Look out;
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(wallMs);
    const QString hourMinute = hourAndMinute(locale);
    out.time = s(locale.toString(now.time(), hourMinute));
    out.date = s(dayAndMonth(now, locale));
    if (model.typed() == 0) {
        out.boxText = placeholder;
        out.placeholder = true;
    } else if (!model.shown().empty()) {
        out.boxText = model.shown();
    } else {
        for (std::size_t i = 0; i < model.typed(); ++i) out.boxText += "\u25CF";
    }
    out.caret = !model.checking();
    out.spinner = model.checking();
    out.alert = !model.note().empty();
    if (!model.note().empty()) {
        out.noteKind = Look::Note::error;
        out.note = model.note();
    } else if (model.capsLock()) {
        out.noteKind = Look::Note::capsLock;
        out.note = capsLockOn;
    }
    if (const auto& since = model.promptSince()) {
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(since->time_since_epoch().count());
        out.notice = "Linux has been asking something under this cover since " +
                     s(locale.toString(at.time(), hourMinute)) + ". Take the cover off to answer it.";
    }
    return out;
}

void CurtainView::paint(QImage& image, const CurtainLook& look, std::int64_t spinnerPhase) {
    image.fill(Qt::black);
    QPainter p(&image);
    p.setRenderHint(QPainter::TextAntialiasing);
    const int width = image.width();
    const int textWidth = std::min(width - 48, 620);

    std::vector<Row> rows;
    rows.push_back(label(q(look.time), font(clockSize, QFont::Thin), white, width));
    rows.push_back(label(q(look.date), font(title2), secondary, textWidth));
    rows.push_back({48, [](QPainter&, const QRect&) {}});
    rows.push_back({28, drawLock});
    rows.push_back(label(statement, font(body), white, textWidth));
    rows.push_back(passwordBox(look, width, spinnerPhase));
    if (look.noteKind == Look::Note::error) rows.push_back(label(q(look.note), font(body), red, textWidth));
    if (look.noteKind == Look::Note::capsLock)
        rows.push_back(label(q(look.note), font(body), yellow, textWidth, drawCapsLockSymbol));
    rows.push_back(label(instructions, font(callout), secondary, textWidth));
    if (!look.notice.empty()) {
        Row notice = label(q(look.notice), font(body), yellow, textWidth, drawBubbleSymbol);
        rows.push_back({notice.height + 12, [notice](QPainter& p, const QRect& band) {
                            notice.draw(p, band.adjusted(0, 12, 0, 0));
                        }});
    }

    int total = spacing * static_cast<int>(rows.size() - 1);
    for (const auto& r : rows) total += r.height;
    int y = std::max(0, (image.height() - total) / 2);
    for (const auto& r : rows) {
        r.draw(p, QRect(0, y, width, r.height));
        y += r.height + spacing;
    }
}

control::CoverPicture CurtainView::draw(const CurtainModel& model, std::int64_t wallMs, int width, int height) {
    control::CoverPicture out;
    if (width <= 0 || height <= 0) return out;
    QImage image(width, height, QImage::Format_RGB32);
    paint(image, look(model, wallMs, locale_), wallMs / 125);
    out.width = width;
    out.height = height;
    out.pixels.resize(static_cast<std::size_t>(width) * height);
    for (int row = 0; row < height; ++row)
        std::memcpy(out.pixels.data() + static_cast<std::size_t>(row) * width, image.constScanLine(row),
                    static_cast<std::size_t>(width) * 4);
    return out;
}

}  // namespace Orbenvaile::views
