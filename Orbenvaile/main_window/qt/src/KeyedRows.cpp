#include "KeyedRows.hpp"

#include <QVBoxLayout>
#include <QVariant>
#include <QWidget>
#include <algorithm>

namespace Orbenvaile::main_window {

void KeyedRows::show(std::vector<Row> rows) {
    auto old = std::move(shown_);
    shown_.clear();
    for (auto& row : rows) {
        const auto it = std::find_if(old.begin(), old.end(), [&](const auto& o) { return o.first == row.key; });
        QWidget* w = nullptr;
        if (it != old.end()) {
            w = it->second;
            old.erase(it);
            if (!row.refresh || !row.refresh(w)) {
                layout_->removeWidget(w);
                delete w;
                w = nullptr;
            }
        }
        if (!w) w = row.make(list_);
        const int at = static_cast<int>(shown_.size());
        if (layout_->indexOf(w) != at) {
            layout_->removeWidget(w);
            layout_->insertWidget(at, w);
        }
        // Made or moved while the list shows: shown now, not on a later turn.
        if (list_->isVisible() && !w->isVisible()) w->show();
        shown_.emplace_back(std::move(row.key), w);
    }
    for (const auto& [key, w] : old) {
        layout_->removeWidget(w);
        delete w;
    }
    followScreenWithTab();
}

namespace {

// The places Tab stops at inside a row, as they stand in it: top to bottom, left to right.
std::vector<QWidget*> tabStops(QWidget* row) {
    std::vector<QWidget*> stops;
    if (row->focusPolicy() & Qt::TabFocus) stops.push_back(row);
    for (QWidget* w : row->findChildren<QWidget*>())
        if ((w->focusPolicy() & Qt::TabFocus) && w->focusProxy() == nullptr) stops.push_back(w);
    const auto at = [row](QWidget* w) { return w == row ? QPoint(0, 0) : w->mapTo(row, QPoint(0, 0)); };
    std::stable_sort(stops.begin(), stops.end(), [&](QWidget* a, QWidget* b) {
        const QPoint pa = at(a), pb = at(b);
        return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
    });
    return stops;
}

}  // namespace

void KeyedRows::followScreenWithTab() {
    // Qt's tab order is the order widgets were made in: a row made later, or moved, would be
    // reached out of turn. The rows' stops are chained in the list's order, after the last stop
    // that comes before the list.
    QWidget* previous = nullptr;
    for (QWidget* w = list_->previousInFocusChain(); w != nullptr && w != list_; w = w->previousInFocusChain()) {
        if (list_->isAncestorOf(w)) continue;
        if (w->focusPolicy() & Qt::TabFocus) {
            previous = w;
            break;
        }
    }
    for (const auto& [key, row] : shown_) {
        for (QWidget* stop : tabStops(row)) {
            if (previous != nullptr) QWidget::setTabOrder(previous, stop);
            previous = stop;
        }
    }
}

QWidget* KeyedRows::widget(const std::string& key) const {
    const auto it = std::find_if(shown_.begin(), shown_.end(), [&](const auto& s) { return s.first == key; });
    return it == shown_.end() ? nullptr : it->second;
}

KeyedRows::Row KeyedRows::fixed(std::string key, const QString& look, std::function<QWidget*(QWidget* list)> make) {
    return {std::move(key),
            [look, make = std::move(make)](QWidget* list) {
                QWidget* w = make(list);
                w->setProperty("rowLook", look);
                return w;
            },
            [look](QWidget* w) { return w->property("rowLook").toString() == look; }};
}

}  // namespace Orbenvaile::main_window
