#include "Orbenvaile/main_window/LicencesView.hpp"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include "WidgetParts.hpp"

namespace Orbenvaile::main_window {

LicencesView::LicencesView(const std::string& licences, QWidget* parent) : QWidget(parent) {
    setObjectName("licences");
    setFixedSize(600, 520);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);
    layout->addWidget(text(this, "title", "Open-source licences", 1, true));
    auto* body = new QPlainTextEdit(this);
    body->setObjectName("licenceText");
    body->setReadOnly(true);
    body->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    body->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    body->document()->setDocumentMargin(6);
    body->setAccessibleName("Open-source licences");
    body->setPlainText(q(licences));
    layout->addWidget(body, 1);
    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* done = new QPushButton("Done", this);
    done->setObjectName("done");
    done->setDefault(true);
    done->setAutoDefault(true);
    connect(done, &QPushButton::clicked, this, [this] {
        if (onDone) onDone();
    });
    row->addWidget(done);
    layout->addLayout(row);
    // Escape closes it as it closes a dialog.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, [this] {
        if (onDone) onDone();
    });
}

}  // namespace Orbenvaile::main_window
