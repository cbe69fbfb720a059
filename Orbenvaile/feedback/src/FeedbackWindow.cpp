#include "Orbenvaile/feedback/FeedbackWindow.hpp"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "Orbenvaile/telemetry/Telemetry.hpp"
#include "Orbenvaile/views/Placement.hpp"

namespace Orbenvaile::feedback {

using KTWelkorLite::WelkorFeedbackComposerModel;

namespace {

QString styleRed(QLabel* label, bool red) {
    label->setStyleSheet(red ? "color: #c62828;" : "color: palette(mid);");
    return {};
}

}  // namespace

FeedbackWindow::FeedbackWindow(std::shared_ptr<WelkorFeedbackComposerModel> model,
                               std::shared_ptr<KTWelkorLite::WelkorClipboard> clipboard,
                               std::optional<std::string> accountName, std::function<void()> onDismiss)
    : QWidget(nullptr, Qt::Window),
      model_(std::move(model)),
      clipboard_(std::move(clipboard)),
      accountName_(KTWelkorLite::feedbackAccountName(accountName)),
      onDismiss_(std::move(onDismiss)) {
    setObjectName("feedbackWindow");
    setMinimumSize(minimumWidth, minimumHeight);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    pages_ = new QStackedWidget;
    root->addWidget(pages_);
    pages_->addWidget(makeEditorPage());
    pages_->addWidget(makeConfirmation());
    connectEditor();
    model_->setObserver([this] { refresh(); });
    refresh();
}

QWidget* FeedbackWindow::makeEditorPage() {
    auto* editorPage = new QWidget;
    auto* column = new QVBoxLayout(editorPage);
    account_ = new QLabel;
    account_->setTextFormat(Qt::PlainText);
    notice_ = new QLabel;
    notice_->setTextFormat(Qt::PlainText);
    notice_->setWordWrap(true);
    column->addWidget(account_);
    column->addWidget(notice_);
    editor_ = new FeedbackEditor(clipboard_);
    column->addWidget(editor_, 1);
    column->addLayout(makeActions());
    column->addWidget(makeChipStrip());
    logs_ = new QCheckBox("Include logs");
    column->addWidget(logs_);
    logsNote_ = new QLabel;
    logsNote_->setTextFormat(Qt::PlainText);
    limit_ = new QLabel;
    limit_->setTextFormat(Qt::PlainText);
    limit_->setWordWrap(true);
    failure_ = new QLabel;
    failure_->setTextFormat(Qt::PlainText);
    failure_->setObjectName("feedbackFailure");
    failure_->setWordWrap(true);
    column->addWidget(logsNote_);
    column->addWidget(limit_);
    column->addWidget(failure_);
    return editorPage;
}

QHBoxLayout* FeedbackWindow::makeActions() {
    auto* actions = new QHBoxLayout;
    add_ = new QToolButton;
    add_->setText("Add attachment");
    add_->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(add_);
    menu->addAction("Choose Files", this, [this] { chooseFiles(); });
    menu->addAction("Paste Attachment", this, [this] { pasteAttachment(); });
    add_->setMenu(menu);
    actions->addWidget(add_);
    actions->addStretch(1);
    progress_ = new QProgressBar;
    progress_->setRange(0, 0);
    progress_->setMaximumWidth(60);
    actions->addWidget(progress_);
    counter_ = new QLabel;
    counter_->setTextFormat(Qt::PlainText);
    counter_->setObjectName("feedbackCounter");
    actions->addWidget(counter_);
    // A sheet here is a window of its own: it needs its own way out, as Escape gives too.
    close_ = new QPushButton("Close");
    close_->setObjectName("feedbackClose");
    connect(close_, &QPushButton::clicked, this, [this] { close(); });
    actions->addWidget(close_);
    send_ = new QPushButton("Send");
    send_->setDefault(true);
    actions->addWidget(send_);
    return actions;
}

QWidget* FeedbackWindow::makeChipStrip() {
    chips_ = new QWidget;
    chipsLayout_ = new QHBoxLayout(chips_);
    chipsLayout_->setContentsMargins(0, 0, 0, 0);
    chipsLayout_->setSpacing(10);
    auto* strip = new QScrollArea;
    strip->setWidget(chips_);
    strip->setWidgetResizable(true);
    strip->setFrameShape(QFrame::NoFrame);
    strip->setMaximumHeight(64);
    return strip;
}

QWidget* FeedbackWindow::makeConfirmation() {
    confirmation_ = new QWidget;
    auto* done = new QVBoxLayout(confirmation_);
    done->addStretch(1);
    auto* mark = new QLabel("\u2714");
    mark->setTextFormat(Qt::PlainText);
    mark->setStyleSheet("color: #2e7d32; font-size: 52px;");
    mark->setAlignment(Qt::AlignCenter);
    auto* title = new QLabel("Feedback sent");
    title->setTextFormat(Qt::PlainText);
    title->setStyleSheet("font-weight: bold; font-size: 18px;");
    title->setAlignment(Qt::AlignCenter);
    auto* thanks = new QLabel("Thank you. Your report was delivered.");
    thanks->setTextFormat(Qt::PlainText);
    thanks->setAlignment(Qt::AlignCenter);
    done->addWidget(mark);
    done->addWidget(title);
    done->addWidget(thanks);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* another = new QPushButton("Send another");
    auto* finished = new QPushButton("Done");
    finished->setDefault(true);
    buttons->addWidget(another);
    buttons->addWidget(finished);
    buttons->addStretch(1);
    done->addLayout(buttons);
    done->addStretch(1);
    connect(another, &QPushButton::clicked, this, [this] { model_->startNewReport(); });
    connect(finished, &QPushButton::clicked, this, [this] { close(); });
    return confirmation_;
}

void FeedbackWindow::connectEditor() {
    connect(editor_, &QPlainTextEdit::textChanged, this, [this] {
        if (updating_) return;
        model_->setText(editor_->toPlainText().toStdString());
        model_->invalidateSubmission();
    });
    editor_->onPasteAttachment = [this] { runModel(model_->pasteAttachments()); };
    connect(send_, &QPushButton::clicked, this, [this] { send(); });
    connect(logs_, &QCheckBox::toggled, this, [this](bool on) {
        if (!updating_) model_->setIncludeDiagnosticLogs(on);
    });
}

FeedbackWindow::~FeedbackWindow() {
    model_->setObserver(nullptr);
    if (preview_) {
        preview_->onClosed = nullptr;
        preview_->close();
    }
}

void FeedbackWindow::runModel(dispatch::Async<void> task) {
    dispatch::spawn(std::move(task));
}

std::optional<std::string> feedbackUnavailable(const KTWelkorLite::KTWelkorLite& facade) {
    if (facade.isConfigured()) return std::nullopt;
    return "Feedback cannot be sent: this copy of Orbenvaile has no feedback service set up.";
}

void FeedbackWindow::send() {
    cannotSend_ = whyCannotSend ? whyCannotSend() : std::nullopt;
    if (cannotSend_) {
        telemetry::telemetryLogger().error("Feedback not sent: %{public}s", {*cannotSend_});
        refresh();
        return;
    }
    runModel(model_->send());
}

void FeedbackWindow::pasteAttachment() {
    runModel(model_->pasteAttachments());
}

void FeedbackWindow::chooseFiles() {
    QStringList patterns;
    for (const auto& [extension, type] : KTWelkorLite::WelkorFeedbackAttachment::mimeTypesByExtension())
        patterns << QString::fromStdString("*." + extension);
    auto* dialog = new QFileDialog(this, "Choose Files");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setNameFilter("Attachments (" + patterns.join(' ') + ")");
    connect(dialog, &QFileDialog::filesSelected, this, [this](const QStringList& files) {
        std::vector<std::filesystem::path> paths;
        for (const auto& f : files) paths.emplace_back(f.toStdString());
        runModel(model_->importPickedFiles(WelkorFeedbackComposerModel::PickerResult(std::move(paths))));
    });
    dialog->open();
}

void FeedbackWindow::showEvent(QShowEvent* event) {
    if (model_->state().kind == WelkorFeedbackComposerModel::StateKind::sent) model_->startNewReport();
    QWidget::showEvent(event);
}

void FeedbackWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();  // refused while the composer works, as any dismissal
        return;
    }
    QWidget::keyPressEvent(event);
}

void FeedbackWindow::closeEvent(QCloseEvent* event) {
    // No dismissal while the composer works.
    if (model_->isBusy()) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
    if (!dismissed_) {
        dismissed_ = true;
        if (onDismiss_) onDismiss_();
    }
}

void FeedbackWindow::syncPreview() {
    const auto& url = model_->previewURL();
    if (url && !preview_) {
        std::string type = "application/octet-stream";
        std::size_t size = 0;
        for (const auto& a : model_->attachments()) {
            if (KTWelkorLite::WelkorFeedbackPreviewFile::fileName(a) == url->filename().string()) {
                type = a.mimeType;
                size = a.data.size();
            }
        }
        preview_ = new FeedbackPreviewWindow(*url, type, size);
        preview_->onClosed = [this] {
            preview_ = nullptr;
            model_->endPreview();
        };
        // Over this window, at the size its content asks for, and inside the screen's free part
        // (a window left where the system puts it opens at the screen's corner, under a panel).
        preview_->resize(preview_->size().expandedTo(preview_->minimumSizeHint()));
        views::centreOver(*preview_, *this);
        preview_->show();
    } else if (!url && preview_) {
        auto* p = preview_;
        preview_ = nullptr;
        p->onClosed = nullptr;
        p->close();
    }
}

void FeedbackWindow::refresh() {
    updating_ = true;
    const auto vs = KTWelkorLite::feedbackViewState(*model_, accountName_);
    setWindowTitle(QString::fromStdString(vs.navigationTitle));
    pages_->setCurrentIndex(vs.showsConfirmation ? 1 : 0);
    account_->setVisible(vs.accountLine.has_value());
    if (vs.accountLine) account_->setText(QString::fromStdString(*vs.accountLine));
    notice_->setText(QString::fromStdString(vs.notice));
    const QString text = QString::fromStdString(model_->text());
    if (editor_->toPlainText() != text) editor_->setPlainText(text);
    editor_->setReadOnly(!vs.editorEnabled);
    add_->setEnabled(vs.addAttachmentEnabled && vs.editorEnabled);
    progress_->setVisible(vs.showsProgress);
    counter_->setVisible(vs.counter.has_value());
    counter_->setText(QString::fromStdString(vs.counter.value_or("")));
    styleRed(counter_, vs.counterIsRed);
    send_->setText(QString::fromStdString(vs.sendButtonTitle));
    send_->setEnabled(vs.sendEnabled);
    close_->setEnabled(!model_->isBusy());
    logs_->setVisible(vs.showsLogsSwitch);
    logs_->setEnabled(vs.logsSwitchEnabled && vs.editorEnabled);
    logs_->setChecked(model_->includeDiagnosticLogs());
    logsNote_->setVisible(vs.logsNote.has_value());
    logsNote_->setText(QString::fromStdString(vs.logsNote.value_or("")));
    styleRed(logsNote_, vs.logsNoteIsRed);
    limit_->setVisible(vs.limitWarning.has_value());
    limit_->setText(QString::fromStdString(vs.limitWarning.value_or("")));
    styleRed(limit_, true);
    const auto failure = cannotSend_ ? cannotSend_ : vs.failureMessage;
    failure_->setVisible(failure.has_value());
    failure_->setText(QString::fromStdString("\u26A0 " + failure.value_or("")));
    styleRed(failure_, true);
    drawChips(vs.chips, vs.editorEnabled);
    updating_ = false;
    syncPreview();
}

void FeedbackWindow::drawChips(const std::vector<KTWelkorLite::WelkorFeedbackChip>& chips, bool enabled) {
    while (auto* item = chipsLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (std::size_t i = 0; i < chips.size(); ++i) {
        const auto& chip = chips[i];
        auto* box = new QWidget;
        box->setObjectName("feedbackChip");
        auto* row = new QHBoxLayout(box);
        row->setContentsMargins(12, 9, 12, 9);
        auto* preview = new QPushButton(QString::fromStdString(chip.name + "\n" + chip.detail));
        preview->setFlat(true);
        preview->setAccessibleName(QString::fromStdString(chip.previewLabel));
        preview->setEnabled(enabled);
        auto* remove = new QPushButton("\u2715");
        remove->setFlat(true);
        remove->setAccessibleName(QString::fromStdString(chip.removeLabel));
        remove->setEnabled(enabled);
        row->addWidget(preview);
        row->addWidget(remove);
        const auto attachment = model_->attachments().at(i);
        connect(preview, &QPushButton::clicked, this,
                [this, attachment] { runModel(model_->previewAttachment(attachment)); });
        connect(remove, &QPushButton::clicked, this, [this, i] { model_->removeAttachment(static_cast<long>(i)); });
        chipsLayout_->addWidget(box);
    }
    chipsLayout_->addStretch(1);
}

}  // namespace Orbenvaile::feedback
