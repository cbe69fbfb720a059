// The rows of a vertical list, each under a key, kept from one showing to the next: a key still
// listed keeps its widget (moved into place when the order changed), so the focus inside it and
// the list's scroll position stay; a key no longer listed loses its widget; a new key gets one.
#pragma once

#include <QString>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class QVBoxLayout;
class QWidget;

namespace Orbenvaile::main_window {

class KeyedRows {
public:
    struct Row {
        std::string key;
        // Makes the row's widget, a child of the list.
        std::function<QWidget*(QWidget* list)> make;
        // Shows the row's new value on the widget made for its key before; false when it cannot,
        // and a new widget takes the old one's place.
        std::function<bool(QWidget*)> refresh;
    };

    // The rows go first in `layout`, before anything added to it (a closing stretch).
    KeyedRows(QWidget* list, QVBoxLayout* layout) : list_(list), layout_(layout) {}
    void show(std::vector<Row> rows);
    // The widget shown for `key`; none when the key is not listed.
    QWidget* widget(const std::string& key) const;

    // A row whose widget is drawn once from `look`: kept while the look stays, made anew when it
    // changes.
    static Row fixed(std::string key, const QString& look, std::function<QWidget*(QWidget* list)> make);

private:
    void followScreenWithTab();

    QWidget* list_;
    QVBoxLayout* layout_;
    std::vector<std::pair<std::string, QWidget*>> shown_;
};

}  // namespace Orbenvaile::main_window
