#include "Orbenvaile/main_window/WatchersView.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "Orbenvaile/main_window/MainModels.hpp"
#include "Orbenvaile/main_window/SettingsRowsModel.hpp"
#include "Orbenvaile/views/PlainTip.hpp"
#include "WidgetParts.hpp"

namespace Orbenvaile::main_window {

WatchersView::WatchersView(const std::vector<Watcher>& watchers, bool helperReady, QWidget* parent)
    : QWidget(parent), watchers_(watchers), helperReady_(helperReady) {
    setObjectName("watchers");
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(6);
    for (const auto& w : watchers) {
        const auto card = watcherCard(w, helperReady);
        auto* box = new QWidget(this);
        box->setObjectName("watcher-" + id(w.id));
        auto* h = new QHBoxLayout(box);
        h->setContentsMargins(10, 10, 10, 10);
        h->setSpacing(10);
        auto* symbol = symbolLabel(box, card.symbol, qColour(card.symbolColour), 18);
        symbol->setFixedWidth(20);
        h->addWidget(symbol);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(text(box, "name", w.name, 0, true));
        auto* status = text(box, "status", card.status, -2);
        tint(status, Colour::secondary);
        texts->addWidget(status);
        h->addLayout(texts, 1);
        if (card.button != WatcherCard::Button::none) {
            const bool give = card.button == WatcherCard::Button::giveControl;
            auto* b = new QPushButton(give ? "Give control" : "View only", box);
            b->setObjectName(give ? "giveControl" : "viewOnly");
            b->setToolTip(views::plainTip(q(card.buttonHelp)));
            connect(b, &QPushButton::clicked, this, [this, w, give] {
                if (onSetMayControl) onSetMayControl(w, give);
            });
            h->addWidget(b);
        }
        auto* stop = iconButton(box, "xmark", card.stopHelp, Colour::red, true);
        connect(stop, &QToolButton::clicked, this, [this, w] {
            if (onStop) onStop(w);
        });
        h->addWidget(stop);
        layout->addWidget(box);
    }
}

}  // namespace Orbenvaile::main_window
