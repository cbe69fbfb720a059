#include "Orbenvaile/main_window/Widgets.hpp"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QCheckBox>
#include <QSlider>
#include <QPlainTextEdit>
#include <QFontDatabase>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <map>

#include "Orbenvaile/model/CameraBubbles.hpp"
#include "Orbenvaile/views/Icons.hpp"
#include "Orbenvaile/views/PlatformWords.hpp"

namespace Orbenvaile::main_window {

namespace {

// A text a person reads, in this platform's words.
QString q(const std::string& s) { return views::platformWords(QString::fromStdString(s)); }
// A name for code (object names, ids): kept as it is.
QString id(const std::string& s) { return QString::fromStdString(s); }

QLabel* text(QWidget* parent, const char* name, const std::string& value, int pointDelta = 0, bool bold = false) {
    auto* l = new QLabel(q(value), parent);
    l->setTextFormat(Qt::PlainText);
    l->setObjectName(name);
    l->setWordWrap(true);
    QFont f = l->font();
    f.setPointSize(std::max(6, f.pointSize() + pointDelta));
    f.setBold(bold);
    l->setFont(f);
    return l;
}

void tint(QLabel* l, Colour c) { l->setStyleSheet("color: " + qColour(c).name() + ";"); }

// A one-line label that gives up width to its neighbours and ends its text with "…" when it has
// too little; assistive technologies read the whole text.
class ElidedLabel final : public QLabel {
public:
    ElidedLabel(const QString& full, QWidget* parent) : QLabel(parent), full_(full) {
        setTextFormat(Qt::PlainText);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setAccessibleName(full);
        setToolTip(full);
        setText(full);
    }
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        setText(fontMetrics().elidedText(full_, Qt::ElideRight, width()));
    }

private:
    QString full_;
};

// "Sign out" as a flat button that calls whatever `onSignOut` holds when pressed.
QPushButton* signOutButton(QWidget* parent, const std::function<void()>& onSignOut) {
    auto* signOut = new QPushButton("Sign out", parent);
    signOut->setObjectName("signOut");
    signOut->setFlat(true);
    QObject::connect(signOut, &QPushButton::clicked, parent, [&onSignOut] {
        if (onSignOut) onSignOut();
    });
    return signOut;
}

QColor avatarQ(AvatarColor c) {
    switch (c) {
        case AvatarColor::blue: return QColor(0x00, 0x7a, 0xff);
        case AvatarColor::green: return QColor(0x34, 0xc7, 0x59);
        case AvatarColor::orange: return QColor(0xff, 0x95, 0x00);
        case AvatarColor::purple: return QColor(0xaf, 0x52, 0xde);
        case AvatarColor::pink: return QColor(0xff, 0x2d, 0x55);
        case AvatarColor::red: return QColor(0xff, 0x3b, 0x30);
        case AvatarColor::cyan: return QColor(0x32, 0xad, 0xe6);
        case AvatarColor::indigo: return QColor(0x58, 0x56, 0xd6);
        case AvatarColor::mint: return QColor(0x00, 0xc7, 0xbe);
        case AvatarColor::teal: return QColor(0x30, 0xb0, 0xc7);
    }
    return Qt::gray;
}

// A label showing a symbol's icon at `size` in `colour`; `symbol` names it for tests.
QLabel* symbolLabel(QWidget* parent, const std::string& symbol, const QColor& colour, int size) {
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setProperty("symbol", id(symbol));
    l->setPixmap(views::symbolIcon(symbol, colour).pixmap(size, size));
    l->setAccessibleName(QString());  // decoration only
    return l;
}

// A button showing the icon of that symbol name, with its help as tooltip and accessible name.
QToolButton* iconButton(QWidget* parent, const std::string& symbol, const std::string& help, Colour tintColour,
                        bool filled) {
    auto* b = new QToolButton(parent);
    b->setObjectName(id(symbol));
    b->setProperty("symbol", id(symbol));
    const QColor colour = qColour(tintColour);
    b->setIcon(views::symbolIcon(symbol, filled ? QColor(Qt::white) : colour));
    b->setIconSize(QSize(18, 18));
    b->setText(q(help));
    b->setToolTip(q(help));
    b->setAccessibleName(q(help));
    b->setToolButtonStyle(Qt::ToolButtonIconOnly);
    b->setFixedSize(34, 34);
    QColor faint = colour;
    faint.setAlphaF(0.12);
    const QString fill = filled ? colour.name() : faint.name(QColor::HexArgb);
    b->setStyleSheet("QToolButton { background: " + fill + "; color: " + (filled ? QString("white") : colour.name()) +
                     "; border: none; border-radius: 9px; font-weight: 600; }");
    return b;
}

}  // namespace

QColor qColour(Colour colour) {
    switch (colour) {
        case Colour::primary: return QColor(0x1d, 0x1d, 0x1f);
        case Colour::secondary: return QColor(0x6e, 0x6e, 0x73);
        case Colour::red: return QColor(0xff, 0x3b, 0x30);
        case Colour::orange: return QColor(0xff, 0x95, 0x00);
        case Colour::yellow: return QColor(0xff, 0xcc, 0x00);
        case Colour::green: return QColor(0x34, 0xc7, 0x59);
        case Colour::blue: return QColor(0x00, 0x7a, 0xff);
        case Colour::black: return Qt::black;
        case Colour::white: return Qt::white;
        case Colour::gray: return QColor(0x8e, 0x8e, 0x93);
    }
    return Qt::gray;
}

AvatarTile::AvatarTile(std::string name, int size, std::optional<Colour> status, QWidget* parent, bool dimmed)
    : QWidget(parent), name_(std::move(name)), size_(size), status_(status), dimmed_(dimmed) {
    setObjectName("avatar");
    // The badge reaches 3 points beyond the tile.
    setFixedSize(size + 3, size + 3);
}

void AvatarTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (dimmed_) p.setOpacity(0.5);
    QPainterPath tile;
    tile.addRoundedRect(QRectF(0, 0, size_, size_), 0.24 * size_, 0.24 * size_);
    QColor colour = avatarQ(avatarColor(name_));
    if (dimmed_) colour = QColor::fromHsl(colour.hslHue(), 0, colour.lightness());  // fully desaturated
    p.fillPath(tile, colour);
    const auto letter = avatarInitial(name_);
    if (!letter.empty()) {
        QFont f = p.font();
        f.setPixelSize(static_cast<int>(0.42 * size_));
        f.setBold(true);
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(QRectF(0, 0, size_, size_), Qt::AlignCenter, q(letter));
    }
    if (status_) {
        const double edge = 0.3 * size_;
        const QRectF badge(size_ + 3 - edge, size_ + 3 - edge, edge, edge);
        QPainterPath path;
        path.addRoundedRect(badge, 3, 3);
        p.fillPath(path, qColour(*status_));
        p.setPen(QPen(palette().color(QPalette::Base), 2));
        p.drawPath(path);
    }
}

LevelBar::LevelBar(float level, Colour tint, QWidget* parent) : QWidget(parent), level_(level), tint_(tint) {
    setObjectName("level");
    setFixedSize(30, 4);
}

void LevelBar::setLevel(float level) {
    level_ = level;
    update();
}

void LevelBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath track;
    track.addRoundedRect(QRectF(rect()), 2, 2);
    QColor grey = Qt::gray;
    grey.setAlphaF(0.25);
    p.fillPath(track, grey);
    const double w = levelFill(level_, width());
    if (w > 0) {
        QPainterPath fill;
        fill.addRoundedRect(QRectF(0, 0, w, height()), 2, 2);
        p.fillPath(fill, qColour(tint_));
    }
}

LoginView::LoginView(const LoginScreen& screen, QWidget* parent) : QWidget(parent) {
    setObjectName("login");
    setFixedSize(static_cast<int>(popoverWidth), static_cast<int>(popoverHeight));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 40, 40, 40);
    layout->setSpacing(28);
    layout->addStretch();
    auto* symbol = symbolLabel(this, "display.2", qColour(Colour::blue), 60);
    layout->addWidget(symbol, 0, Qt::AlignHCenter);
    auto* title = text(this, "title", "Orbenvaile", 12, true);
    title->setAlignment(Qt::AlignHCenter);
    layout->addWidget(title);
    auto* subtitle = text(this, "subtitle", screen.subtitle, 0);
    subtitle->setAlignment(Qt::AlignHCenter);
    tint(subtitle, Colour::secondary);
    layout->addWidget(subtitle);
    if (screen.isBusy) {
        auto* spinner = new QProgressBar(this);
        spinner->setObjectName("progress");
        spinner->setRange(0, 0);
        spinner->setFixedSize(120, 12);
        layout->addWidget(spinner, 0, Qt::AlignHCenter);
    }
    for (const auto& button : screen.buttons) {
        auto* b = new QPushButton(views::symbolIcon(button.symbol, Qt::white), q(button.title), this);
        b->setObjectName(id(button.symbol));
        b->setProperty("symbol", id(button.symbol));
        b->setAccessibleName(q(button.title));
        b->setFixedSize(240, 40);
        b->setStyleSheet("background: " + qColour(button.fill).name() +
                         "; color: white; border-radius: 8px; font-weight: 600;");
        const auto provider = button.provider;
        connect(b, &QPushButton::clicked, this, [this, provider] {
            if (onSignIn) onSignIn(provider);
        });
        layout->addWidget(b, 0, Qt::AlignHCenter);
    }
    // Notes wrap within 300 points; they take the layout's whole width (narrowed by their margins)
    // so that the layout gives them the height their lines need.
    const int noteMargin = (static_cast<int>(popoverWidth) - 2 * 40 - 300) / 2;
    if (screen.notice) {
        auto* l = text(this, "notice", *screen.notice, -2);
        l->setAlignment(Qt::AlignHCenter);
        tint(l, Colour::secondary);
        l->setContentsMargins(noteMargin, 0, noteMargin, 0);
        layout->addWidget(l);
    }
    // Always there, hidden while empty, so a failure arriving later has its place.
    auto* failure = text(this, "failure", screen.failure.value_or(""), -2);
    failure->setAlignment(Qt::AlignHCenter);
    tint(failure, Colour::red);
    failure->setContentsMargins(noteMargin, 0, noteMargin, 0);
    failure->setVisible(screen.failure.has_value());
    layout->addWidget(failure);
    if (screen.offersSignOut) layout->addWidget(signOutButton(this, onSignOut), 0, Qt::AlignHCenter);
    layout->addStretch();
}

CompanyView::CompanyView(const SessionSnapshot& session, QWidget* parent) : QWidget(parent) {
    setObjectName("company");
    setFixedSize(static_cast<int>(popoverWidth), static_cast<int>(popoverHeight));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 28, 28, 28);
    layout->setSpacing(24);
    auto* welcome = text(this, "welcome", CompanyScreen::welcome(session), 4, true);
    welcome->setAlignment(Qt::AlignHCenter);
    layout->addWidget(welcome);
    auto* email = text(this, "email", CompanyScreen::email(session), -2);
    email->setAlignment(Qt::AlignHCenter);
    tint(email, Colour::secondary);
    layout->addWidget(email);
    for (const auto& card : CompanyScreen::invitations(session)) {
        auto* box = new QWidget(this);
        box->setObjectName("invitation");
        auto* v = new QVBoxLayout(box);
        v->addWidget(text(box, "invitationTitle", card.title, 1, true));
        if (card.from) v->addWidget(text(box, "from", *card.from, -2));
        auto* row = new QHBoxLayout;
        auto* join = new QPushButton("Join", box);
        join->setObjectName("join");
        auto* decline = new QPushButton("Decline", box);
        decline->setObjectName("decline");
        row->addWidget(join);
        row->addWidget(decline);
        row->addStretch();
        v->addLayout(row);
        const auto id = card.teamID;
        connect(join, &QPushButton::clicked, this, [this, id] {
            if (onJoin) onJoin(id);
        });
        connect(decline, &QPushButton::clicked, this, [this, id] {
            if (onDecline) onDecline(id);
        });
        layout->addWidget(box);
    }
    if (session.canCreateTeam) {
        auto* box = new QWidget(this);
        box->setObjectName("createCard");
        auto* v = new QVBoxLayout(box);
        v->addWidget(text(box, "createTitle", "Create your team", 1, true));
        v->addWidget(text(box, "createNote",
                          "You become its admin and can invite colleagues by email. Only people in the same team see "
                          "each other.",
                          -2));
        auto* row = new QHBoxLayout;
        name_ = new QLineEdit(box);
        name_->setObjectName("teamName");
        name_->setPlaceholderText("Team name");
        create_ = new QPushButton("Create", box);
        create_->setObjectName("create");
        row->addWidget(name_);
        row->addWidget(create_);
        v->addLayout(row);
        const auto create = [this] {
            screen_.createTeam([this](std::string name) {
                if (onCreate) onCreate(std::move(name));
            });
            refresh();
        };
        connect(name_, &QLineEdit::textChanged, this, [this](const QString& t) {
            screen_.companyName = t.toStdString();
            refresh();
        });
        connect(name_, &QLineEdit::returnPressed, this, create);
        connect(create_, &QPushButton::clicked, this, create);
        layout->addWidget(box);
    } else {
        auto* box = new QWidget(this);
        box->setObjectName("noTeamCard");
        auto* v = new QVBoxLayout(box);
        v->addWidget(text(box, "noTeamTitle", "Access is by invitation", 1, true));
        v->addWidget(text(box, "noTeamText", CompanyScreen::noTeamText(session), -2));
        layout->addWidget(box);
    }
    layout->addStretch();
    layout->addWidget(signOutButton(this, onSignOut), 0, Qt::AlignHCenter);
    refresh();
}

void CompanyView::refresh() {
    if (!create_) return;
    create_->setText(q(screen_.createTitle()));
    create_->setEnabled(screen_.createEnabled());
}

PersonRowView::PersonRowView(const Person& person, const PersonRowModel& row, QWidget* parent) : QWidget(parent) {
    setObjectName("person-" + id(person.id));
    // Read as one element: the title and the status line.
    setAccessibleName(q(row.title));
    setAccessibleDescription(q(row.status));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 10, 16, 10);
    layout->setSpacing(14);
    layout->addWidget(new AvatarTile(person.name, 44, row.dot, this, row.dimmed));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    auto* title = text(this, "title", row.title, 1, true);
    if (row.titleSecondary) tint(title, Colour::secondary);
    auto* status = text(this, "status", row.status, -1);
    tint(status, row.statusColour);
    texts->addWidget(title);
    texts->addWidget(status);
    layout->addLayout(texts, 1);
    auto* controls = new QHBoxLayout;
    controls->setSpacing(8);
    layout->addLayout(controls);
    for (const auto& control : row.controls) {
        if (control.kind == RowControl::Kind::spinner) {
            auto* spinner = new QProgressBar(this);
            spinner->setObjectName("spinner");
            spinner->setRange(0, 0);
            spinner->setFixedSize(24, 8);
            controls->addWidget(spinner);
            continue;
        }
        QAbstractButton* b = nullptr;
        if (control.kind == RowControl::Kind::pill) {
            auto* pill = new QPushButton(views::symbolIcon(control.symbol, qColour(control.tint)), q(control.title), this);
            pill->setObjectName(id(control.symbol));
            pill->setProperty("symbol", id(control.symbol));
            pill->setStyleSheet("border-radius: 12px; padding: 4px 10px;");
            b = pill;
        } else {
            b = iconButton(this, control.symbol, control.help, control.tint, control.filled);
        }
        const auto action = control.action;
        connect(b, &QAbstractButton::clicked, this, [this, action] {
            if (onAction) onAction(action);
        });
        controls->addWidget(b);
    }
}

CallStripView::CallStripView(const CallStrip& strip, float level, QWidget* parent) : QWidget(parent) {
    setObjectName("callStrip");
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(10);
    layout->addWidget(new AvatarTile(strip.picturedName, 36, std::nullopt, this));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    // The controls keep their room in the popover's width; the names give way.
    auto* title = new ElidedLabel(q(strip.title), this);
    title->setObjectName("title");
    QFont font = title->font();
    font.setPointSize(font.pointSize() + 1);
    font.setBold(true);
    title->setFont(font);
    texts->addWidget(title);
    auto* statusRow = new QHBoxLayout;
    auto* dot = new QLabel(this);
    dot->setTextFormat(Qt::PlainText);
    dot->setFixedSize(6, 6);
    dot->setStyleSheet("background: " + qColour(strip.dot).name() + "; border-radius: 3px;");
    statusRow->addWidget(dot);
    auto* status = text(this, "status", strip.status, -1);
    tint(status, Colour::secondary);
    statusRow->addWidget(status);
    if (strip.showsLevel) statusRow->addWidget(new LevelBar(level, Colour::blue, this));
    statusRow->addStretch();
    texts->addLayout(statusRow);
    layout->addLayout(texts, 1);
    auto* controls = new QHBoxLayout;
    controls->setSpacing(8);
    for (const auto& control : strip.controls) {
        auto* b = iconButton(this, control.symbol, control.help, control.tint, control.filled);
        b->setEnabled(control.enabled);
        if (control.action == StripControl::Action::options) b->setAccessibleName("Sharing options");
        const auto action = control.action;
        connect(b, &QAbstractButton::clicked, this, [this, action] {
            if (onAction) onAction(action);
        });
        controls->addWidget(b);
    }
    layout->addLayout(controls);
}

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
}

MissedCallsView::MissedCallsView(const std::vector<MissedCall>& calls, WallTime now, QWidget* parent)
    : QWidget(parent) {
    setObjectName("missedCalls");
    setFixedSize(360, 400);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->addWidget(text(this, "title", "Missed calls", 3, true));
    header->addStretch();
    auto* close = new QPushButton("Close", this);
    close->setObjectName("close");
    connect(close, &QPushButton::clicked, this, [this] {
        if (onClose) onClose();
    });
    header->addWidget(close);
    layout->addLayout(header);
    if (calls.empty()) {
        layout->addStretch();
        auto* title = text(this, "emptyTitle", noMissedCalls, 1, true);
        title->setAlignment(Qt::AlignHCenter);
        tint(title, Colour::secondary);
        layout->addWidget(title);
        auto* note = text(this, "emptyText", noMissedCallsText, -2);
        note->setAlignment(Qt::AlignHCenter);
        note->setContentsMargins(32, 16, 32, 0);
        tint(note, Colour::secondary);
        layout->addWidget(note);
        layout->addStretch();
        return;
    }
    for (const auto& call : calls) {
        auto* row = new QWidget(this);
        row->setObjectName("missed-" + id(call.id));
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 8, 0, 8);
        h->setSpacing(12);
        auto* mark = symbolLabel(row, "phone.down.fill", qColour(Colour::red), 16);
        mark->setFixedSize(40, 40);
        mark->setAlignment(Qt::AlignCenter);
        mark->setStyleSheet("background: rgba(255,59,48,0.1); color: #ff3b30; border-radius: 20px;");
        h->addWidget(mark);
        const auto style = missedRowStyle(call);
        auto* texts = new QVBoxLayout;
        auto* name = text(row, "name", call.callerName, 0, true);
        tint(name, style.name);
        texts->addWidget(name);
        auto* when = text(row, "when", relativeTime(call.timestamp, now), -2);
        tint(when, Colour::secondary);
        times_.emplace_back(when, call.timestamp);
        texts->addWidget(when);
        h->addLayout(texts, 1);
        if (style.dot) {
            auto* dot = new QLabel(row);
            dot->setTextFormat(Qt::PlainText);
            dot->setObjectName("unseen");
            dot->setFixedSize(8, 8);
            dot->setStyleSheet("background: #ff3b30; border-radius: 4px;");
            h->addWidget(dot);
        }
        layout->addWidget(row);
    }
    layout->addStretch();
    auto* clear = new QPushButton("Clear all", this);
    clear->setObjectName("clearAll");
    clear->setFlat(true);
    clear->setStyleSheet("color: #ff3b30;");
    connect(clear, &QPushButton::clicked, this, [this] {
        if (onClearAll) onClearAll();
    });
    layout->addWidget(clear, 0, Qt::AlignRight);
}

void MissedCallsView::setNow(WallTime now) {
    for (const auto& [label, at] : times_) {
        const QString said = QString::fromStdString(relativeTime(at, now));
        if (label->text() != said) label->setText(said);
    }
}

PasswordEditorView::PasswordEditorView(PasswordKind kind, QWidget* parent) : QWidget(parent), kind_(kind) {
    setObjectName("passwordEditor");
    setFixedWidth(340);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);
    layout->addWidget(text(this, "title", kind == PasswordKind::ownDevices ? "Own-devices password" : "Curtain password",
                           1, true));
    auto field = [this, layout](const char* name, const char* placeholder, std::string PasswordEditor::*slot) {
        auto* f = new QLineEdit(this);
        f->setObjectName(name);
        f->setEchoMode(QLineEdit::Password);
        f->setPlaceholderText(placeholder);
        connect(f, &QLineEdit::textChanged, this, [this, slot](const QString& t) {
            editor_.*slot = t.toStdString();
            refresh();
        });
        layout->addWidget(f);
    };
    field("first", "New password", &PasswordEditor::first);
    field("second", "The same again", &PasswordEditor::second);
    mismatch_ = text(this, "mismatch", "The two do not match.", -2);
    tint(mismatch_, Colour::red);
    layout->addWidget(mismatch_);
    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* cancel = new QPushButton("Cancel", this);
    cancel->setObjectName("cancel");
    save_ = new QPushButton("Save", this);
    save_->setObjectName("save");
    save_->setDefault(true);
    row->addWidget(cancel);
    row->addWidget(save_);
    layout->addLayout(row);
    auto* hint = text(this, "hint", "At least 8 characters.", -3);
    tint(hint, Colour::secondary);
    layout->addWidget(hint);
    connect(cancel, &QPushButton::clicked, this, [this] {
        if (onCancel) onCancel();
    });
    connect(save_, &QPushButton::clicked, this, [this] {
        if (editor_.saveEnabled() && onSave) onSave(kind_, editor_.first);
    });
    // Escape cancels and Return saves, as in a dialog.
    cancel->setShortcut(QKeySequence(Qt::Key_Escape));
    for (auto* f : findChildren<QLineEdit*>())
        connect(f, &QLineEdit::returnPressed, save_, [this] {
            if (save_->isEnabled()) save_->click();
        });
    refresh();
}

AccessSettingsView::AccessSettingsView(const HostingSnapshot& hosting, bool savingPassword,
                                       std::function<WallTime()> now, QWidget* parent)
    : QWidget(parent), now_(std::move(now)) {
    setObjectName("accessRows");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    for (const PasswordKind kind : {PasswordKind::ownDevices, PasswordKind::curtain}) {
        const PasswordRow row = passwordRow(kind, hosting, savingPassword);
        auto* block = new QWidget(this);
        block->setObjectName(kind == PasswordKind::ownDevices ? "ownDevicesPassword" : "curtainPassword");
        block->setAccessibleName(q(row.title));
        auto* blockLayout = new QVBoxLayout(block);
        blockLayout->setContentsMargins(0, 0, 0, 0);
        blockLayout->setSpacing(4);
        auto* line = new QHBoxLayout;
        auto* title = text(block, "title", row.title);
        title->setWordWrap(false);
        line->addWidget(title);
        line->addStretch();
        auto* state = text(block, "state", row.state);
        tint(state, row.stateColour);
        line->addWidget(state);
        auto* edit = new QPushButton(q(row.editTitle), block);
        edit->setObjectName("edit");
        edit->setAccessibleName(q(row.title + ": " + row.editTitle));
        edit->setEnabled(row.enabled);
        connect(edit, &QPushButton::clicked, this, [this, kind] {
            if (onEdit) onEdit(kind);
        });
        line->addWidget(edit);
        if (row.showsRemove) {
            auto* remove = new QPushButton("Remove", block);
            remove->setObjectName("remove");
            remove->setAccessibleName(q(row.title + ": Remove"));
            remove->setEnabled(row.enabled);
            connect(remove, &QPushButton::clicked, this, [this, kind] {
                if (onRemovePassword) onRemovePassword(kind);
            });
            line->addWidget(remove);
        }
        blockLayout->addLayout(line);
        auto* note = text(block, "note", passwordNote(kind), -3);
        tint(note, Colour::secondary);
        blockLayout->addWidget(note);
        layout->addWidget(block);
    }
    if (hosting.reachability) {
        auto* reach = text(this, "reachability", *hosting.reachability, -3);
        tint(reach, Colour::secondary);
        layout->addWidget(reach);
    }
    auto* allowed = new QWidget(this);
    allowed->setObjectName("alwaysAllowed");
    auto* list = new QVBoxLayout(allowed);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(6);
    list->addWidget(text(allowed, "title", alwaysAllowTitle));
    for (const AllowedPerson& person : hosting.alwaysAllowed) {
        auto* row = new QWidget(allowed);
        row->setObjectName("allowedPerson");
        row->setAccessibleName(q(person.name));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        auto* name = text(row, "name", person.name);
        name->setWordWrap(false);  // one line
        line->addWidget(name);
        line->addStretch();
        if (person.lastUsed) {
            auto* when = text(row, "when", {}, -2);
            tint(when, Colour::secondary);
            when->setWordWrap(false);
            times_.emplace_back(*person.lastUsed, when);
            line->addWidget(when);
        }
        auto* remove = new QPushButton("Remove", row);
        remove->setObjectName("remove");
        remove->setAccessibleName(q("Remove " + person.name));
        QFont small = remove->font();
        small.setPointSize(std::max(6, small.pointSize() - 1));
        remove->setFont(small);
        connect(remove, &QPushButton::clicked, this, [this, person] {
            if (onRemovePerson) onRemovePerson(person);
        });
        line->addWidget(remove);
        list->addWidget(row);
    }
    auto* note = text(allowed, "note", hosting.alwaysAllowed.empty() ? alwaysAllowEmpty : alwaysAllowFooter, -3);
    tint(note, Colour::secondary);
    list->addWidget(note);
    layout->addWidget(allowed);
    refreshTimes();
    if (!times_.empty()) {
        auto* timer = new QTimer(this);
        timer->setInterval(30'000);
        connect(timer, &QTimer::timeout, this, [this] { refreshTimes(); });
        timer->start();
    }
}

void AccessSettingsView::refreshTimes() {
    if (!now_) return;
    const WallTime now = now_();
    for (const auto& [when, label] : times_) label->setText(q(relativeTime(when, now)));
}

void PasswordEditorView::refresh() {
    mismatch_->setVisible(editor_.mismatch());
    save_->setEnabled(editor_.saveEnabled());
}

MicGateView::MicGateView(bool enabled, float thresholdDb, QWidget* parent) : QWidget(parent) {
    setObjectName("micGate");
    auto* layout = new QVBoxLayout(this);
    auto* toggle = new QCheckBox("Cut the microphone when I am not talking", this);
    toggle->setObjectName("gate");
    toggle->setChecked(enabled);
    layout->addWidget(toggle);
    auto* note = text(this, "note",
                      "Keeps the others from hearing your speakers. The microphone opens again as soon as your voice is "
                      "louder than the threshold.",
                      -3);
    tint(note, Colour::secondary);
    layout->addWidget(note);
    auto* row = new QHBoxLayout;
    auto* title = text(this, "thresholdTitle", "Threshold");
    tint(title, Colour::secondary);
    row->addWidget(title);
    // Tenths of a decibel, so a position between two whole numbers exists to be rounded.
    auto* slider = new QSlider(Qt::Horizontal, this);
    slider->setObjectName("threshold");
    slider->setRange(-700, -200);
    slider->setValue(static_cast<int>(std::lround(static_cast<double>(thresholdDb) * 10)));
    slider->setEnabled(enabled);
    slider->setAccessibleName("Microphone threshold");
    slider->setAccessibleDescription(QString::number(static_cast<long long>(thresholdDb)) + " dB");
    row->addWidget(slider, 1);
    auto* value = text(this, "thresholdValue", thresholdLabel(thresholdDb), -2);
    value->setFixedWidth(48);
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    value->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    row->addWidget(value);
    layout->addLayout(row);
    connect(toggle, &QCheckBox::toggled, this, [this, slider](bool on) {
        slider->setEnabled(on);
        if (onEnabled) onEnabled(on);
    });
    connect(slider, &QSlider::valueChanged, this, [this, value](int tenths) {
        const float stored = storedThreshold(tenths / 10.0);
        value->setText(QString::fromStdString(thresholdLabel(stored)));
        if (onThreshold) onThreshold(stored);
    });
}

WatchersView::WatchersView(const std::vector<Watcher>& watchers, bool helperReady, QWidget* parent) : QWidget(parent) {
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
            b->setToolTip(q(card.buttonHelp));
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

RoleBadgeView::RoleBadgeView(TeamRole role, bool chevron, QWidget* parent) : QWidget(parent) {
    const RoleBadgeModel badge = roleBadge(role, chevron);
    setObjectName("roleBadge");
    setAccessibleName(q(badge.text));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(q(badge.text), this);
    label->setTextFormat(Qt::PlainText);
    label->setObjectName("role");
    const QColor colour = qColour(badge.colour);
    QColor faint = colour;
    faint.setAlphaF(0.15);
    // The capsule is the badge's own background, so the chevron sits inside it.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet("#roleBadge { background: " + faint.name(QColor::HexArgb) + "; border-radius: 8px; } QLabel#role { color: " +
                  colour.name() + "; font-size: 10pt; font-weight: 600; }");
    layout->setContentsMargins(7, 2, 7, 2);
    layout->setSpacing(3);
    layout->addWidget(label);
    if (badge.chevron) layout->addWidget(symbolLabel(this, "chevron.down", colour, 10));
}

ViewingOwnMacRowView::ViewingOwnMacRowView(const ViewingCard& card, QWidget* parent) : QWidget(parent) {
    setObjectName("viewingCard");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(12);
    auto* symbol = symbolLabel(this, "display", qColour(Colour::blue), 22);
    symbol->setObjectName("display");
    symbol->setAlignment(Qt::AlignCenter);
    symbol->setFixedSize(44, 44);
    symbol->setStyleSheet("background: rgba(0,122,255,0.12); color: #007aff; border-radius: 10px; font-size: 18pt;");
    row->addWidget(symbol);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    auto* name = text(this, "name", card.name, 1);
    name->setWordWrap(false);
    // One line each: in a narrow list the end is cut rather than the buttons pushed out.
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(name);
    auto* detail = text(this, "detail", card.detail, -1);
    detail->setWordWrap(false);
    detail->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    tint(detail, Colour::secondary);
    texts->addWidget(detail);
    row->addLayout(texts, 1);
    row->addSpacing(8);
    auto* reopen = iconButton(this, "macwindow", card.reopenHelp, Colour::secondary, false);
    connect(reopen, &QToolButton::clicked, this, [this] {
        if (onReopen) onReopen();
    });
    row->addWidget(reopen);
    auto* stop = iconButton(this, "xmark", stopViewingHelp, Colour::red, true);
    connect(stop, &QToolButton::clicked, this, [this] {
        if (onStop) onStop();
    });
    row->addWidget(stop);
}

void ViewingOwnMacRowView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    p.fillPath(card, QColor(0, 0, 0, 12));
}

ControlIndicatorView::ControlIndicatorView(const std::string& name, const std::string& shortcut, QWidget* parent)
    : QWidget(parent) {
    const IndicatorTexts texts = indicatorTexts(name, shortcut);
    setObjectName("controlIndicator");
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 8, 14, 8);
    row->setSpacing(10);
    row->setSizeConstraint(QLayout::SetFixedSize);
    auto* symbol = symbolLabel(this, "cursorarrow.click.2", Qt::white, 16);
    symbol->setObjectName("cursor");
    row->addWidget(symbol);
    auto* message = new QLabel(q(texts.message), this);
    message->setTextFormat(Qt::PlainText);
    message->setObjectName("message");
    message->setWordWrap(false);
    message->setStyleSheet("color: white; font-size: 13pt; font-weight: 600;");
    row->addWidget(message);
    auto* stop = new QPushButton(q(texts.button), this);
    stop->setObjectName("stop");
    stop->setToolTip(q(texts.tooltip));
    stop->setAccessibleName(q(texts.accessibility));
    stop->setFlat(true);
    stop->setStyleSheet("QPushButton { color: #ff3b30; background: white; border: none; border-radius: 10px; "
                        "padding: 3px 10px; font-size: 12pt; font-weight: 600; }");
    connect(stop, &QPushButton::clicked, this, [this] {
        if (onStop) onStop();
    });
    row->addWidget(stop);
}

void ControlIndicatorView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath capsule;
    const QRectF r(rect());
    capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
    QColor red = qColour(Colour::red);
    red.setAlphaF(0.92);
    p.fillPath(capsule, red);
}

GuestInviteView::GuestInviteView(std::optional<std::string> code, QWidget* parent)
    : QWidget(parent), code_(std::move(code)) {
    setObjectName("guestInvite");
    setFixedWidth(260);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(10);
    layout->addWidget(text(this, "title", guestInviteTitle, 1, true));
    codeLabel_ = new QLabel(q(guestCodeText(code_)), this);
    codeLabel_->setTextFormat(Qt::PlainText);
    codeLabel_->setObjectName("code");
    codeLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSize(22);
    mono.setWeight(QFont::DemiBold);
    codeLabel_->setFont(mono);
    layout->addWidget(codeLabel_);
    auto* note = text(this, "note", guestInviteNote, -2);
    tint(note, Colour::secondary);
    layout->addWidget(note);
    auto* again = new QPushButton("New code", this);
    again->setObjectName("newCode");
    connect(again, &QPushButton::clicked, this, [this] {
        if (onNewCode) onNewCode();
    });
    layout->addWidget(again, 0, Qt::AlignLeft);
}

void GuestInviteView::setCode(std::optional<std::string> code) {
    code_ = std::move(code);
    codeLabel_->setText(q(guestCodeText(code_)));
}

void GuestInviteView::popUpBelow(QWidget* anchor) {
    setWindowFlag(Qt::Popup, true);
    adjustSize();
    move(anchor->mapToGlobal(QPoint(anchor->width() / 2 - width() / 2, anchor->height())));
    show();
}

GuestInviteView* guestInvitePopover(const std::shared_ptr<AppModel>& model, QWidget* parent) {
    auto* view = new GuestInviteView(model->hosting.guestCode.get(), parent);
    view->setAttribute(Qt::WA_DeleteOnClose);
    std::weak_ptr<AppModel> weak = model;
    view->onNewCode = [weak] {
        if (auto m = weak.lock()) m->hosting.newGuestCode();
    };
    view->onClosed = [weak] {
        if (auto m = weak.lock()) m->hosting.guestCode.set(std::nullopt);
    };
    view->following_ = model->hosting.guestCode.observe([view, weak] {
        if (auto m = weak.lock()) view->setCode(m->hosting.guestCode.get());
    });
    return view;
}

void GuestInviteView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (guestInviteAsksOnOpen(code_) && onNewCode) onNewCode();
}

void GuestInviteView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (onClosed) onClosed();
}

MainPanelView::MainPanelView(const Content& c, QWidget* parent) : QWidget(parent) {
    setObjectName("main");
    setFixedSize(static_cast<int>(popoverWidth), static_cast<int>(popoverHeight));
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* sidebarBox = new QWidget(this);
    sidebarBox->setObjectName("sidebar");
    sidebarBox->setFixedWidth(64);
    auto* sidebar = new QVBoxLayout(sidebarBox);
    // Narrow side margins: the buttons sit centred anyway, and the version below needs the width.
    sidebar->setContentsMargins(4, 12, 4, 12);
    sidebar->setSpacing(6);
    const auto sidebarButton = [&](const char* symbol, const char* help, std::function<void()> MainPanelView::*slot) {
        auto* b = iconButton(sidebarBox, symbol, help, Colour::secondary, false);
        if (slot) {
            connect(b, &QToolButton::clicked, this, [this, slot] {
                if (this->*slot) (this->*slot)();
            });
        }
        sidebar->addWidget(b, 0, Qt::AlignHCenter);
        return b;
    };
    auto* people = sidebarButton("person.2", "People", nullptr);
    people->setCheckable(true);
    people->setChecked(true);
    auto* missed = sidebarButton("clock.arrow.circlepath", "Missed calls", &MainPanelView::onShowMissedCalls);
    if (c.missedBadge.text) {
        auto* badge = new QLabel(q(*c.missedBadge.text), missed);
        badge->setTextFormat(Qt::PlainText);
        badge->setObjectName("missedBadge");
        badge->setAlignment(Qt::AlignCenter);
        badge->setMinimumSize(16, 16);
        badge->setStyleSheet("background: #ff3b30; color: white; border-radius: 8px; font-size: 8pt; "
                             "font-weight: 700; padding: 0 3px;");
        badge->adjustSize();
        badge->move(missed->width() - badge->width() + 2, -2);
        badge->setAttribute(Qt::WA_TransparentForMouseEvents);
        missed->setAccessibleDescription(q(c.missedBadge.accessibilityValue));
    }
    sidebarButton("gearshape", "Settings", &MainPanelView::onOpenSettings);
    sidebar->addStretch();
    sidebarButton("power", "Quit Orbenvaile", &MainPanelView::onQuit);
    auto* avatarButton = new QPushButton(sidebarBox);
    avatarButton->setObjectName("avatarButton");
    avatarButton->setFlat(true);
    avatarButton->setFixedSize(44, 44);
    avatarButton->setStyleSheet("QPushButton { border: none; background: transparent; }");
    avatarButton->setToolTip(q(c.ownName + " • " + c.status.text));
    avatarButton->setAccessibleName(q(c.ownName + ", " + c.status.text + ". Settings"));
    auto* avatar = new AvatarTile(c.ownName, 40, c.status.colour, avatarButton);
    avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(avatarButton, &QPushButton::clicked, this, [this] {
        if (onOpenSettings) onOpenSettings();
    });
    sidebar->addWidget(avatarButton, 0, Qt::AlignHCenter);
    auto* status = text(sidebarBox, "statusText", c.status.text, -3);
    tint(status, c.status.colour);
    sidebar->addWidget(status);
    if (!c.version.empty()) {
        auto* version = text(sidebarBox, "version", c.version, -4);
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        mono.setPointSize(7);
        version->setFont(mono);
        version->setWordWrap(false);
        version->setAlignment(Qt::AlignHCenter);
        version->setToolTip(q(c.versionHelp));
        tint(version, Colour::secondary);
        sidebar->addWidget(version);
    }
    outer->addWidget(sidebarBox);

    auto* column = new QVBoxLayout;
    column->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(18, 8, 18, 8);
    if (!c.teamName.empty()) {
        auto* team = text(this, "team", c.teamName, 3, true);
        team->setWordWrap(false);
        team->setToolTip("Your team");
        header->addWidget(team);
    }
    auto* search = new QLineEdit(q(c.searchText), this);
    search->setObjectName("search");
    search->setPlaceholderText("Search people...");
    search->setAccessibleName("Search people");
    connect(search, &QLineEdit::textChanged, this, [this](const QString& t) {
        if (onSearch) onSearch(t.toStdString());
    });
    header->addWidget(search, 1);
    if (!c.searchText.empty()) {
        auto* clear = new QToolButton(this);
        clear->setObjectName("clearSearch");
        clear->setIcon(views::symbolIcon("xmark.circle.fill", qColour(Colour::secondary)));
        clear->setProperty("symbol", "xmark.circle.fill");
        clear->setAccessibleName("Clear search");
        clear->setAutoRaise(true);
        connect(clear, &QToolButton::clicked, this, [this] {
            if (onSearch) onSearch("");
        });
        header->addWidget(clear);
    }
    auto* inviteGuest = iconButton(this, "person.badge.key", "Invite guest", Colour::secondary, false);
    connect(inviteGuest, &QToolButton::clicked, this, [this] {
        if (onInviteGuest) onInviteGuest();
    });
    inviteGuest_ = inviteGuest;
    header->addWidget(inviteGuest);
    column->addLayout(header);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* list = new QWidget(scroll);
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 12);
    rows->setSpacing(0);
    const auto section = [&](const std::string& title) {
        auto* l = text(list, "section", title, -1, true);
        tint(l, Colour::secondary);
        l->setContentsMargins(16, 10, 16, 4);
        rows->addWidget(l);
    };
    // Cards sit 16 in from both sides, `bottom` above the next element.
    const auto padded = [&](QWidget* card, int bottom) {
        auto* holder = new QWidget(list);
        auto* l = new QVBoxLayout(holder);
        l->setContentsMargins(16, 0, 16, bottom);
        card->setParent(holder);
        l->addWidget(card);
        rows->addWidget(holder);
    };
    if (!c.viewing.empty()) {
        section(myMacsTitle(c.viewing.size()));
        for (const auto& v : c.viewing) {
            auto* card = new ViewingOwnMacRowView(viewingCard(v.name, v.connected), list);
            card->setObjectName(id("viewing-" + v.id));
            card->onReopen = [this, id = v.id] {
                if (onReopenViewing) onReopenViewing(id);
            };
            card->onStop = [this, id = v.id] {
                if (onStopViewing) onStopViewing(id);
            };
            padded(card, 8);
        }
    }
    if (!c.watchers.empty()) {
        section("Screen source");
        auto* card = new ViewingOwnMacRowView(sharingCard(), list);
        card->setObjectName("sharing");
        card->onReopen = [this] {
            if (onShowSharePreview) onShowSharePreview();
        };
        card->onStop = [this] {
            if (onStopSharing) onStopSharing();
        };
        padded(card, 4);
        auto* watchers = new WatchersView(c.watchers, c.helperReady, list);
        watchers->onSetMayControl = [this](const Watcher& w, bool may) {
            if (onSetMayControl) onSetMayControl(w, may);
        };
        watchers->onStop = [this](const Watcher& w) {
            if (onStopWatcher) onStopWatcher(w);
        };
        rows->addWidget(watchers);
    }
    if (c.call && c.callTitle) {
        section(*c.callTitle);
        auto* strip = new CallStripView(*c.call, c.level, list);
        strip->onAction = [this](StripControl::Action a) {
            if (onCallAction) onCallAction(a);
        };
        padded(strip, 8);
    }
    section(c.people.header);
    if (c.people.listingProblem) {
        auto* l = text(list, "listingProblem", *c.people.listingProblem, -1);
        tint(l, Colour::orange);
        rows->addWidget(l);
    }
    // The list is as wide as the panel beside the sidebar: hints wrap inside it.
    const auto hint = [&](const std::string& line) {
        auto* l = text(list, "hint", line, -1);
        tint(l, Colour::secondary);
        l->setContentsMargins(20, 0, 20, 8);
        l->setMaximumWidth(static_cast<int>(popoverWidth) - 64 - 16);
        rows->addWidget(l);
    };
    if (c.people.onlineHint) hint(onlineHint);
    const auto personRowView = [&](const Person& person, const PersonRowModel& model) {
        auto* row = new PersonRowView(person, model, list);
        row->onAction = [this, person](RowControl::Action a) {
            if (onPersonAction) onPersonAction(person, a);
        };
        rows->addWidget(row);
    };
    for (std::size_t i = 0; i < c.people.team.size() && i < c.teamRows.size(); ++i)
        personRowView(c.people.team[i], c.teamRows[i]);
    if (c.people.emptyState) {
        const auto& e = *c.people.emptyState;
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
            connect(invite, &QPushButton::clicked, this, [this] {
                if (onOpenSettings) onOpenSettings();
            });
            v->addWidget(invite, 0, Qt::AlignHCenter);
        }
        rows->addWidget(box);
    }
    if (c.people.ownHeader) section(*c.people.ownHeader);
    for (std::size_t i = 0; i < c.people.ownMacs.size() && i < c.ownRows.size(); ++i)
        personRowView(c.people.ownMacs[i], c.ownRows[i]);
    if (c.people.ownMacsHint) hint(ownMacsHint);
    rows->addStretch();
    scroll->setWidget(list);
    column->addWidget(scroll, 1);
    outer->addLayout(column, 1);
}

}  // namespace Orbenvaile::main_window
