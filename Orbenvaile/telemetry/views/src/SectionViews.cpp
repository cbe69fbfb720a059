#include "Orbenvaile/telemetry/SectionViews.hpp"

#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "Orbenvaile/views/ButtonStyles.hpp"
#include "Orbenvaile/views/PlatformWords.hpp"

namespace Orbenvaile::telemetry {

namespace {

// The box follows the model without telling it back: the sections listen to `toggled`, which an
// assistive tool's toggle sends as a click does (a tool's toggle sends no `clicked`).
void setQuietly(QCheckBox* box, bool on) {
    const QSignalBlocker quiet(box);
    box->setChecked(on);
}

QLabel* headline(const char* text) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet("font-weight: bold;");
    return label;
}

QLabel* caption(const QString& text) {
    auto* label = new QLabel(views::platformWords(text));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setStyleSheet("color: palette(mid); font-size: 11px;");
    return label;
}

void showNote(QLabel* label, const std::optional<std::string>& text, bool red) {
    label->setVisible(text.has_value());
    label->setText(views::platformWords(QString::fromStdString(text.value_or(""))));
    label->setStyleSheet(red ? "color: #c62828; font-size: 11px;" : "color: palette(mid); font-size: 11px;");
}

// A confirmation with one destructive button; `confirmed` runs when it is pressed, `closed` however
// the dialog ends.
QMessageBox* confirmation(QWidget* parent, const char* title, const char* message, const char* button,
                          std::function<void()> confirmed, std::function<void()> closed) {
    auto* box = new QMessageBox(QMessageBox::Warning, views::platformWords(QString(title)),
                                views::platformWords(QString(message)), QMessageBox::Cancel, parent);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    auto* yes = box->addButton(button, QMessageBox::DestructiveRole);
    QObject::connect(box, &QMessageBox::buttonClicked, box, [yes, confirmed](QAbstractButton* clicked) {
        if (clicked == yes) confirmed();
    });
    QObject::connect(box, &QObject::destroyed, [closed] { closed(); });
    box->open();
    return box;
}

// The removal confirmation of a section model with confirmsRemoval, confirmRemoval() and
// dismissDialog(), opened once while the model wants it.
template <class View, class Section>
void removalDialog(View* view, QMessageBox*& dialog, Section& section, const char* title, const char* message,
                   const char* button) {
    if (!section.confirmsRemoval || dialog) return;
    QPointer<View> self(view);
    Section* s = &section;
    dialog = confirmation(
        view, title, message, button,
        [self, s] {
            if (self) s->confirmRemoval();
        },
        [self, s, &dialog] {
            if (!self) return;
            dialog = nullptr;
            if (s->confirmsRemoval) s->dismissDialog();
        });
}

}  // namespace

// ---- usage data ---------------------------------------------------------------------------------

UsageDataSectionView::UsageDataSectionView(std::shared_ptr<UsageDataSection> section, QWidget* parent)
    : QWidget(parent), section_(std::move(section)) {
    setObjectName("usageDataSection");
    auto* column = new QVBoxLayout(this);
    column->addWidget(headline(UsageDataSection::header));
    toggle_ = new QCheckBox(UsageDataSection::toggleLabel);
    column->addWidget(toggle_);
    column->addWidget(caption(UsageDataSection::explanation));
    remove_ = new QPushButton(UsageDataSection::removeLabel);
    views::redTextButton(*remove_, QColor(0xc6, 0x28, 0x28));
    column->addWidget(remove_);
    note_ = new QLabel;
    note_->setTextFormat(Qt::PlainText);
    note_->setWordWrap(true);
    column->addWidget(note_);
    connect(toggle_, &QCheckBox::toggled, this, [this](bool on) { section_->toggle(on); });
    connect(remove_, &QPushButton::clicked, this, [this] { section_->requestRemoval(); });
    QPointer<UsageDataSectionView> self(this);
    section_->changed = [self] {
        if (self) self->refresh();
    };
    refresh();
}

void UsageDataSectionView::refresh() {
    setQuietly(toggle_, section_->sharing);
    toggle_->setEnabled(!section_->removing);
    remove_->setEnabled(!section_->removing);
    showNote(note_, section_->failed ? std::optional<std::string>(UsageDataSection::failureNote) : std::nullopt, true);
    syncDialog();
}

void UsageDataSectionView::syncDialog() {
    removalDialog(this, dialog_, *section_, UsageDataSection::dialogTitle, UsageDataSection::dialogMessage,
                  UsageDataSection::dialogButton);
}

// ---- crash reports ------------------------------------------------------------------------------

CrashReportsSectionView::CrashReportsSectionView(std::shared_ptr<CrashReportsSection> section, QWidget* parent)
    : QWidget(parent), section_(std::move(section)) {
    setObjectName("crashReportsSection");
    auto* column = new QVBoxLayout(this);
    column->addWidget(headline(CrashReportsSection::header));
    toggle_ = new QCheckBox(CrashReportsSection::toggleLabel);
    column->addWidget(toggle_);
    note_ = new QLabel;
    note_->setTextFormat(Qt::PlainText);
    note_->setWordWrap(true);
    column->addWidget(note_);
    column->addWidget(caption(CrashReportsSection::consentText));
    connect(toggle_, &QCheckBox::toggled, this, [this](bool on) { section_->toggle(on); });
    QPointer<CrashReportsSectionView> self(this);
    section_->changed = [self] {
        if (self) self->refresh();
    };
    refresh();
}

void CrashReportsSectionView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    dispatch::spawn(section_->refresh());
}

void CrashReportsSectionView::refresh() {
    setQuietly(toggle_, section_->toggleOn());
    toggle_->setEnabled(section_->toggleEnabled());
    const auto note = section_->note();
    showNote(note_, note ? std::optional<std::string>(note->text) : std::nullopt, note && note->red);
    syncDialog();
}

void CrashReportsSectionView::syncDialog() {
    removalDialog(this, dialog_, *section_, CrashReportsSection::dialogTitle, CrashReportsSection::dialogMessage,
                  CrashReportsSection::dialogButton);
}

// ---- error logs ---------------------------------------------------------------------------------

ErrorLogsSectionView::ErrorLogsSectionView(std::shared_ptr<ErrorLogs> model, QWidget* parent)
    : QWidget(parent), model_(model), section_(std::move(model)) {
    setObjectName("errorLogsSection");
    auto* column = new QVBoxLayout(this);
    column->addWidget(headline(ErrorLogsSection::header));
    toggle_ = new QCheckBox(ErrorLogsSection::toggleLabel);
    column->addWidget(toggle_);
    column->addWidget(caption(diagnosticsConsentText));
    remove_ = new QPushButton(ErrorLogsSection::removeLabel);
    views::redTextButton(*remove_, QColor(0xc6, 0x28, 0x28));
    column->addWidget(remove_);
    status_ = new QLabel;
    status_->setTextFormat(Qt::PlainText);
    status_->setWordWrap(true);
    column->addWidget(status_);
    connect(toggle_, &QCheckBox::toggled, this, [this](bool on) {
        section_.toggle(on);
        refresh();
    });
    connect(remove_, &QPushButton::clicked, this, [this] {
        section_.requestRemoval();
        refresh();
    });
    QPointer<ErrorLogsSectionView> self(this);
    model_->changed = [self] {
        if (self) self->refresh();
    };
    refresh();
}

ErrorLogsSectionView::~ErrorLogsSectionView() {
    model_->changed = nullptr;
}

void ErrorLogsSectionView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    dispatch::spawn(model_->refresh());
}

void ErrorLogsSectionView::refresh() {
    setQuietly(toggle_, section_.toggleOn());
    toggle_->setEnabled(section_.controlsEnabled());
    remove_->setEnabled(section_.controlsEnabled());
    const auto line = section_.statusLine();
    showNote(status_, line ? std::optional<std::string>(line->text) : std::nullopt, line && line->red);
    syncDialogs();
}

void ErrorLogsSectionView::syncDialogs() {
    if (dialog_) return;
    QPointer<ErrorLogsSectionView> self(this);
    const auto closed = [self] {
        if (!self) return;
        self->dialog_ = nullptr;
        self->section_.dismissDialogs();
        self->refresh();
    };
    if (section_.confirmsStop) {
        dialog_ = confirmation(
            this, ErrorLogsSection::stopTitle, ErrorLogsSection::stopMessage, ErrorLogsSection::stopButton,
            [self] {
                if (self) self->section_.confirmStop();
            },
            closed);
    } else if (section_.confirmsRemoval) {
        dialog_ = confirmation(
            this, ErrorLogsSection::removeTitle, ErrorLogsSection::removeMessage, ErrorLogsSection::removeButton,
            [self] {
                if (self) self->section_.confirmRemoval();
            },
            closed);
    }
}

// ---- feedback -----------------------------------------------------------------------------------

FeedbackSectionView::FeedbackSectionView(QWidget* parent) : QWidget(parent) {
    setObjectName("feedbackSection");
    auto* column = new QVBoxLayout(this);
    column->addWidget(headline("Feedback"));
    button_ = new QPushButton("Send Feedback…");
    column->addWidget(button_);
    column->addWidget(caption(
        "Goes to Velmora Corp with your message, the files you attach and, if you tick Include logs, Orbenvaile's "
        "recent logs with names, addresses and identifiers taken out. Nothing from your screen or calls. Works "
        "with usage data off."));
    connect(button_, &QPushButton::clicked, this, [] { FeedbackComposer::shared().setShown(true); });
}

}  // namespace Orbenvaile::telemetry
