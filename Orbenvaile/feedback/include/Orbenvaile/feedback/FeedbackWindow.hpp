// The feedback composer as Qt windows over the telemetry component's composer model: the editor
// (message, attachments, logs, send) and the confirmation, the message field that hands attachment
// pastes to the model, the clipboard on QClipboard, the preview window of an attachment's copy, and
// the presenter that shows it as a sheet of the settings window while the feedback flag is raised. Main thread only.
#pragma once

#include <QPlainTextEdit>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "KTWelkorLite/Composer.hpp"
#include "KTWelkorLite/Facade.hpp"

class QCheckBox;
class QHBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace Orbenvaile::feedback {

// The desktop clipboard: local files from "text/uri-list", PNG, JPEG, PDF and TIFF data, and an
// image Qt holds only as an image, offered as PNG.
class QtFeedbackClipboard final : public KTWelkorLite::WelkorClipboard {
public:
    std::vector<std::string> types() override;
    std::vector<std::filesystem::path> filePaths() override;
    std::vector<KTWelkorLite::WelkorClipboardItem> items() override;
};

// The message field: a paste of attachment content goes to `onPasteAttachment`; text pastes as text.
class FeedbackEditor final : public QPlainTextEdit {
public:
    FeedbackEditor(std::shared_ptr<KTWelkorLite::WelkorClipboard> clipboard, QWidget* parent = nullptr);
    std::function<void()> onPasteAttachment;

protected:
    void insertFromMimeData(const QMimeData* source) override;

private:
    std::shared_ptr<KTWelkorLite::WelkorClipboard> clipboard_;
};

// Shows one preview copy: images as pictures, text types as plain text, anything else by name,
// type and size. Closing it calls `onClosed`.
class FeedbackPreviewWindow final : public QWidget {
public:
    FeedbackPreviewWindow(const std::filesystem::path& file, const std::string& mimeType, std::size_t size);
    std::function<void()> onClosed;

protected:
    void closeEvent(QCloseEvent* event) override;
};

// Why feedback cannot go out through `facade`, in words for the person; none when it can.
std::optional<std::string> feedbackUnavailable(const KTWelkorLite::KTWelkorLite& facade);

// Where a window that wants `wanted` goes so that it lies on `screen`: moved in as little as it
// takes, its top left kept on the screen when it is larger.
QRect keptOnScreen(const QRect& wanted, const QRect& screen);

class FeedbackWindow final : public QWidget {
public:
    static constexpr int minimumWidth = 560;
    static constexpr int minimumHeight = 480;

    // `onDismiss` runs when "Done" is pressed or the window is closed.
    FeedbackWindow(std::shared_ptr<KTWelkorLite::WelkorFeedbackComposerModel> model,
                   std::shared_ptr<KTWelkorLite::WelkorClipboard> clipboard, std::optional<std::string> accountName,
                   std::function<void()> onDismiss);
    ~FeedbackWindow() override;

    KTWelkorLite::WelkorFeedbackComposerModel& model() const { return *model_; }
    FeedbackEditor* editor() const { return editor_; }
    QPushButton* sendButton() const { return send_; }
    QLabel* counterLabel() const { return counter_; }
    QLabel* failureLabel() const { return failure_; }
    QWidget* chips() const { return chips_; }
    QWidget* confirmation() const { return confirmation_; }
    FeedbackPreviewWindow* previewWindow() const { return preview_; }
    // The menu's commands.
    void pasteAttachment();
    void chooseFiles();
    // Brings the widgets up to date with the model.
    void refresh();
    // Asked at each Send: a reason stops the send and is shown and logged instead.
    std::function<std::optional<std::string>()> whyCannotSend;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // The editor page and its parts, the confirmation page, and what the editor's controls do.
    QWidget* makeEditorPage();
    QHBoxLayout* makeActions();
    QWidget* makeChipStrip();
    QWidget* makeConfirmation();
    void connectEditor();
    // One chip per attachment: preview and remove.
    void drawChips(const std::vector<KTWelkorLite::WelkorFeedbackChip>& chips, bool enabled);
    void runModel(dispatch::Async<void> task);
    void syncPreview();
    void send();

    std::shared_ptr<KTWelkorLite::WelkorFeedbackComposerModel> model_;
    std::shared_ptr<KTWelkorLite::WelkorClipboard> clipboard_;
    std::optional<std::string> accountName_;
    std::function<void()> onDismiss_;
    QStackedWidget* pages_ = nullptr;
    QLabel* account_ = nullptr;
    QLabel* notice_ = nullptr;
    FeedbackEditor* editor_ = nullptr;
    QToolButton* add_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* counter_ = nullptr;
    QPushButton* send_ = nullptr;
    QPushButton* close_ = nullptr;
    QWidget* chips_ = nullptr;
    QHBoxLayout* chipsLayout_ = nullptr;
    QCheckBox* logs_ = nullptr;
    QLabel* logsNote_ = nullptr;
    QLabel* limit_ = nullptr;
    QLabel* failure_ = nullptr;
    QWidget* confirmation_ = nullptr;
    FeedbackPreviewWindow* preview_ = nullptr;
    bool updating_ = false;
    bool dismissed_ = false;
    std::optional<std::string> cannotSend_;  // said at the last Send
};

// Shows the feedback window as a sheet over the settings window while the feedback flag is raised,
// and lowers the flag when the sheet closes. `makeWindow` builds a fresh window (a new composer
// each time).
class FeedbackPresenter {
public:
    explicit FeedbackPresenter(std::function<FeedbackWindow*(std::function<void()> onDismiss)> makeWindow);
    ~FeedbackPresenter();
    // The window the sheet comes up over, given each time it is shown. A flag raised while it is
    // not on screen waits for it.
    void setHost(QWidget* host);
    FeedbackWindow* window() const { return window_; }

private:
    void update();
    std::function<FeedbackWindow*(std::function<void()>)> makeWindow_;
    QPointer<QWidget> host_;
    QPointer<FeedbackWindow> window_;
    QObject guard_;  // context of queued updates, gone with the presenter
};

}  // namespace Orbenvaile::feedback
