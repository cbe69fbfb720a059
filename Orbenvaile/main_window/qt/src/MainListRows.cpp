#include "MainListRows.hpp"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "Orbenvaile/main_window/CallStripView.hpp"
#include "Orbenvaile/main_window/PersonRowView.hpp"
#include "Orbenvaile/main_window/ViewingOwnMacRowView.hpp"
#include "Orbenvaile/main_window/WatchersView.hpp"
#include "WidgetParts.hpp"

namespace Orbenvaile::main_window {

namespace {

using Row = KeyedRows::Row;
using Content = MainPanelView::Content;

// A card 16 in from both sides, `bottom` above the next row.
QWidget* padded(QWidget* list, QWidget* card, int bottom) {
    auto* holder = new QWidget(list);
    auto* l = new QVBoxLayout(holder);
    l->setContentsMargins(16, 0, 16, bottom);
    card->setParent(holder);
    l->addWidget(card);
    return holder;
}

// A line of text whose label is shown again with its new text.
Row labelRow(std::string key, const std::string& line, std::function<QLabel*(QWidget* list)> make) {
    return {std::move(key), [make](QWidget* list) -> QWidget* { return make(list); },
            [said = q(line)](QWidget* w) {
                static_cast<QLabel*>(w)->setText(said);
                return true;
            }};
}

Row sectionRow(std::string key, const std::string& title) {
    return labelRow(std::move(key), title, [title](QWidget* list) {
        auto* l = text(list, "section", title, -1, true);
        tint(l, Colour::secondary);
        l->setContentsMargins(16, 10, 16, 4);
        return l;
    });
}

// The list is as wide as the panel beside the sidebar: hints wrap inside it.
Row hintRow(std::string key, const std::string& line) {
    return labelRow(std::move(key), line, [line](QWidget* list) {
        auto* l = text(list, "hint", line, -1);
        tint(l, Colour::secondary);
        l->setContentsMargins(20, 0, 20, 8);
        l->setMaximumWidth(static_cast<int>(popoverWidth) - 64 - 16);
        return l;
    });
}

Row listingProblemRow(const std::string& problem) {
    return labelRow("listingProblem", problem, [problem](QWidget* list) {
        auto* l = text(list, "listingProblem", problem, -1);
        tint(l, Colour::orange);
        return l;
    });
}

Row viewingRow(MainPanelView& view, const Content::Viewing& v) {
    const QString look = QString::fromStdString(v.name) + (v.connected ? "\n1" : "\n0");
    return KeyedRows::fixed("viewing-" + v.id, look, [&view, v](QWidget* list) {
        auto* card = new ViewingOwnMacRowView(viewingCard(v.name, v.connected), list);
        card->setObjectName(id("viewing-" + v.id));
        card->onReopen = [&view, id = v.id] {
            if (view.onReopenViewing) view.onReopenViewing(id);
        };
        card->onStop = [&view, id = v.id] {
            if (view.onStopViewing) view.onStopViewing(id);
        };
        return padded(list, card, 8);
    });
}

Row sharingRow(MainPanelView& view) {
    return KeyedRows::fixed("sharing", {}, [&view](QWidget* list) {
        // Its name is a sentence, longer than the row has room for beside the buttons.
        auto* card = new ViewingOwnMacRowView(sharingCard(), list, CardName::wrapped);
        card->setObjectName("sharing");
        card->onReopen = [&view] {
            if (view.onShowSharePreview) view.onShowSharePreview();
        };
        card->onStop = [&view] {
            if (view.onStopSharing) view.onStopSharing();
        };
        return padded(list, card, 4);
    });
}

Row watchersRow(MainPanelView& view, const std::vector<Watcher>& watchers, bool helperReady) {
    const auto make = [&view, watchers, helperReady](QWidget* list) -> QWidget* {
        auto* cards = new WatchersView(watchers, helperReady, list);
        cards->onSetMayControl = [&view](const Watcher& w, bool may) {
            if (view.onSetMayControl) view.onSetMayControl(w, may);
        };
        cards->onStop = [&view](const Watcher& w) {
            if (view.onStopWatcher) view.onStopWatcher(w);
        };
        return cards;
    };
    return {"watchers", make, [watchers, helperReady](QWidget* w) {
                return static_cast<WatchersView*>(w)->shows(watchers, helperReady);
            }};
}

// The call's card; a change of its status line alone (the duration) is drawn in place.
Row callRow(MainPanelView& view, const CallStrip& strip, float level) {
    const auto make = [&view, strip, level](QWidget* list) {
        auto* card = new CallStripView(strip, level, list);
        card->onAction = [&view](StripControl::Action a) {
            if (view.onCallAction) view.onCallAction(a);
        };
        return padded(list, card, 8);
    };
    return {"callStrip", make, [strip](QWidget* w) {
                auto* card = w->findChild<CallStripView*>("callStrip");
                return card && card->showStatus(strip);
            }};
}

// A person's row, drawn again in place when the person's state changes.
Row personListRow(MainPanelView& view, const Person& person, const PersonRowModel& model) {
    const auto make = [&view, person, model](QWidget* list) -> QWidget* {
        auto* row = new PersonRowView(person, model, list);
        // The person as the row shows them now, not as they were when it was made.
        row->onAction = [&view, row](RowControl::Action a) {
            if (view.onPersonAction) view.onPersonAction(row->person(), a);
        };
        return row;
    };
    return {"person-" + person.id, make, [person, model](QWidget* w) {
                static_cast<PersonRowView*>(w)->setRow(person, model);
                return true;
            }};
}

Row emptyStateRow(MainPanelView& view, const EmptyState& e) {
    const QString look = QString::fromStdString(e.title + "\n" + e.text.value_or("") + (e.inviteButton ? "\n1" : "\n0"));
    return KeyedRows::fixed("emptyState", look, [&view, e](QWidget* list) {
        auto* box = new QWidget(list);
        box->setObjectName("emptyState");
        auto* v = new QVBoxLayout(box);
        auto* title = text(box, "emptyTitle", e.title);
        title->setAlignment(Qt::AlignHCenter);
        v->addWidget(title);
        if (e.text) v->addWidget(text(box, "emptyText", *e.text, -1));
        if (e.inviteButton) {
            auto* invite = new QPushButton("Invite Colleagues…", box);
            invite->setObjectName("inviteColleagues");
            QObject::connect(invite, &QPushButton::clicked, &view, [&view] {
                if (view.onOpenSettings) view.onOpenSettings();
            });
            v->addWidget(invite, 0, Qt::AlignHCenter);
        }
        return box;
    });
}

void addCardRows(std::vector<Row>& rows, MainPanelView& view, const Content& c) {
    if (!c.viewing.empty()) {
        if (const auto title = viewingTitle(c.viewing.size()))
            rows.push_back(sectionRow("section-viewing", *title));
        for (const auto& v : c.viewing) rows.push_back(viewingRow(view, v));
    }
    if (!c.watchers.empty()) {
        rows.push_back(sectionRow("section-sharing", "Screen source"));
        rows.push_back(sharingRow(view));
        rows.push_back(watchersRow(view, c.watchers, c.helperReady));
    }
    if (c.call && c.callTitle) {
        rows.push_back(sectionRow("section-call", *c.callTitle));
        rows.push_back(callRow(view, *c.call, c.level));
    }
}

void addPeopleRows(std::vector<Row>& rows, MainPanelView& view, const Content& c) {
    const PeopleList& people = c.people;
    rows.push_back(sectionRow("section-people", people.header));
    if (people.listingProblem) rows.push_back(listingProblemRow(*people.listingProblem));
    if (people.onlineHint) rows.push_back(hintRow("hint-online", onlineHint));
    for (std::size_t i = 0; i < people.team.size() && i < c.teamRows.size(); ++i)
        rows.push_back(personListRow(view, people.team[i], c.teamRows[i]));
    if (people.emptyState) rows.push_back(emptyStateRow(view, *people.emptyState));
    if (people.ownHeader) rows.push_back(sectionRow("section-own", *people.ownHeader));
    for (std::size_t i = 0; i < people.ownMacs.size() && i < c.ownRows.size(); ++i)
        rows.push_back(personListRow(view, people.ownMacs[i], c.ownRows[i]));
    if (people.ownMacsHint) rows.push_back(hintRow("hint-own", ownMacsHint));
}

}  // namespace

std::vector<KeyedRows::Row> mainListRows(MainPanelView& view, const MainPanelView::Content& content) {
    std::vector<Row> rows;
    addCardRows(rows, view, content);
    addPeopleRows(rows, view, content);
    return rows;
}

}  // namespace Orbenvaile::main_window
