// The feedback composer without its window: the model behind it (text, attachments, logs, state,
// every user action), what its view shows (titles, notices, counter, buttons, chips), pasting
// attachments from a small clipboard interface, and the preview copies of attachments.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "KTWelkorLite/Facade.hpp"
#include "KTWelkorLite/Feedback.hpp"
#include "dispatch/Async.hpp"
#include "dispatch/Executor.hpp"

namespace KTWelkorLite {

// ---- preview copies ------------------------------------------------------------------------

// One temporary copy of an attachment in a folder of its own: "WelkorFeedbackPreview-" and a UUID,
// made exclusively with mode 0700 under $XDG_RUNTIME_DIR (else the temporary folder), so other
// users can neither read the copy nor plant the folder first. Releasing the object removes both.
class WelkorFeedbackPreviewFile {
public:
    // Throws std::system_error or std::filesystem::filesystem_error; nothing is left behind.
    static std::shared_ptr<WelkorFeedbackPreviewFile> make(const WelkorFeedbackAttachment& attachment,
                                                           const std::filesystem::path& root,
                                                           const std::function<std::string()>& uuid);
    // $XDG_RUNTIME_DIR when it is an absolute path, else the system's temporary folder.
    static std::filesystem::path defaultRoot(const char* xdgRuntimeDir);
    // The copy's file name: the base name (without its last extension; "Attachment" when that
    // leaves "", "." or "..") and the MIME type's extension ("txt" for an unknown type).
    static std::string fileName(const WelkorFeedbackAttachment& attachment);

    ~WelkorFeedbackPreviewFile();
    WelkorFeedbackPreviewFile(const WelkorFeedbackPreviewFile&) = delete;
    WelkorFeedbackPreviewFile& operator=(const WelkorFeedbackPreviewFile&) = delete;

    const std::filesystem::path& url() const { return url_; }
    const std::filesystem::path& directory() const { return directory_; }

private:
    WelkorFeedbackPreviewFile(std::filesystem::path directory, std::filesystem::path url)
        : directory_(std::move(directory)), url_(std::move(url)) {}
    std::filesystem::path directory_;
    std::filesystem::path url_;
};

// ---- clipboard -----------------------------------------------------------------------------

// One clipboard item: its typed representations (MIME type, bytes), in the order offered.
struct WelkorClipboardItem {
    std::vector<std::pair<std::string, std::string>> representations;
};

// The system clipboard as the composer reads it; used on the main executor only.
class WelkorClipboard {
public:
    static constexpr const char* kFileURLType = "text/uri-list";
    static constexpr const char* kTIFFType = "image/tiff";

    virtual ~WelkorClipboard() = default;
    // Every type on the clipboard.
    virtual std::vector<std::string> types() = 0;
    // The local files on the clipboard, none when it holds no file.
    virtual std::vector<std::filesystem::path> filePaths() = 0;
    virtual std::vector<WelkorClipboardItem> items() = 0;
};

// The types a paste turns into an attachment as they are: PDF and the images, in this order.
const std::vector<std::string>& pasteableContentTypes();
bool pasteboardHasAttachment(WelkorClipboard& clipboard);
// "Attachment-<index + 1>.<extension>" of the type; fails as the attachment's checks fail.
WelkorFeedbackAttachment makePastedAttachment(std::string data, const std::string& type, std::size_t index);

// What a paste found, read on the main executor; turned into attachments anywhere (files are read).
struct WelkorPasteContent {
    std::vector<std::filesystem::path> files;
    std::vector<WelkorClipboardItem> items;
};
WelkorPasteContent readPasteContent(WelkorClipboard& clipboard);
// Throws WelkorFeedbackError (or a file-system error for a file that cannot be read); the empty
// case is invalidAttachment "Copy an image or PDF before pasting an attachment.".
std::vector<WelkorFeedbackAttachment> pastedAttachments(const WelkorPasteContent& content);

// ---- composer model ------------------------------------------------------------------------

class WelkorFeedbackComposerModel : public std::enable_shared_from_this<WelkorFeedbackComposerModel> {
public:
    enum class StateKind { failed, editing, sending, sent };
    struct State {
        StateKind kind = StateKind::editing;
        std::string message;  // failed
        bool operator==(const State&) const = default;
    };
    // The picker's answer: the chosen files, or its failure.
    struct PickerFailure {};
    using PickerResult = std::variant<std::vector<std::filesystem::path>, PickerFailure>;

    struct Environment {
        std::shared_ptr<dispatch::Executor> main;
        std::shared_ptr<dispatch::Executor> background;  // file reading, preview copies, preparing, sending
        std::shared_ptr<WelkorClipboard> clipboard;
        std::filesystem::path previewRoot;
        std::function<std::string()> previewUUID;
    };

    static std::shared_ptr<WelkorFeedbackComposerModel> make(std::shared_ptr<KTWelkorLite> client, Environment environment,
                                                             std::string initialText,
                                                             std::vector<WelkorFeedbackAttachment> initialAttachments,
                                                             bool includeDiagnosticLogsByDefault,
                                                             bool requiresDiagnosticLogs,
                                                             std::optional<WelkorFeedbackContext> context);

    // Called after every change of an observable property.
    void setObserver(std::function<void()> observer) { observer_ = std::move(observer); }

    // Observable.
    const std::string& text() const { return text_; }
    const std::vector<WelkorFeedbackAttachment>& attachments() const { return attachments_; }
    bool includeDiagnosticLogs() const { return includeDiagnosticLogs_; }
    const State& state() const { return state_; }
    bool isImporting() const { return isImporting_; }
    bool isPreparingPreview() const { return isPreparingPreview_; }
    const std::optional<std::filesystem::path>& previewURL() const { return previewURL_; }

    // Plain.
    bool hasDiagnosticLogs() const { return hasDiagnosticLogs_; }
    bool requiresDiagnosticLogs() const { return requiresDiagnosticLogs_; }
    const std::optional<WelkorFeedbackSubmission>& submission() const { return submission_; }

    // Derived.
    bool isBusy() const;
    int remainingAttachmentSlots() const;
    bool exceedsAttachmentLimit() const;
    bool canSend() const;

    // The editor writes the text; the view then calls invalidateSubmission().
    void setText(std::string text);
    void setIncludeDiagnosticLogs(bool include);
    void invalidateSubmission();
    void removeAttachment(long index);
    dispatch::Async<void> importPickedFiles(PickerResult result);
    dispatch::Async<void> pasteAttachments();
    dispatch::Async<void> send();
    void startNewReport();
    dispatch::Async<void> previewAttachment(WelkorFeedbackAttachment attachment);
    void endPreview();

private:
    WelkorFeedbackComposerModel() = default;
    void changed() const;
    void fail(std::string message);
    void appendAttachments(std::vector<WelkorFeedbackAttachment> attachments);
    // The failure's text, or none when they were added.
    std::optional<std::string> tryAppend(std::vector<WelkorFeedbackAttachment> attachments);
    void finishImport(const std::optional<std::string>& failure);
    // Runs `work` on the background executor and comes back to the main one; the failure's text.
    dispatch::Async<std::optional<std::string>> offMain(std::function<void()> work);
    bool initialLogsChoice() const;

    std::shared_ptr<KTWelkorLite> client_;
    Environment env_;
    std::optional<WelkorFeedbackContext> context_;
    bool hasDiagnosticLogs_ = false;
    bool requiresDiagnosticLogs_ = false;
    bool includeDiagnosticLogsByDefault_ = false;

    std::string text_;
    std::vector<WelkorFeedbackAttachment> attachments_;
    bool includeDiagnosticLogs_ = false;
    State state_;
    bool isImporting_ = false;
    bool isPreparingPreview_ = false;
    std::optional<std::filesystem::path> previewURL_;
    std::optional<WelkorFeedbackSubmission> submission_;
    std::shared_ptr<WelkorFeedbackPreviewFile> previewFile_;
    std::function<void()> observer_;
};

// ---- what the composer's view shows --------------------------------------------------------

struct WelkorFeedbackChip {
    std::string name;
    std::string detail;  // "<MIME type> · <size>"
    std::string symbol;
    std::string previewLabel;
    std::string removeLabel;
    bool operator==(const WelkorFeedbackChip&) const = default;
};

struct WelkorFeedbackViewState {
    std::string navigationTitle;
    bool showsConfirmation = false;
    bool dismissDisabled = false;
    bool editorEnabled = true;
    std::optional<std::string> accountLine;
    std::string notice;
    std::optional<std::string> counter;
    bool counterIsRed = false;
    std::string sendButtonTitle;
    bool sendEnabled = false;
    bool addAttachmentEnabled = false;
    bool showsProgress = false;
    bool showsLogsSwitch = false;
    bool logsSwitchEnabled = false;
    std::optional<std::string> logsNote;
    bool logsNoteIsRed = false;
    std::optional<std::string> limitWarning;
    std::optional<std::string> failureMessage;
    std::vector<WelkorFeedbackChip> chips;
};

// An account name trimmed of white space and line breaks; none when nothing is left.
std::optional<std::string> feedbackAccountName(const std::optional<std::string>& name);
std::string feedbackChipSymbol(const std::string& mimeType);
// A byte count as a file size: "512 bytes", "1.5 MB" (decimal units).
std::string feedbackByteCount(std::size_t bytes);
WelkorFeedbackViewState feedbackViewState(const WelkorFeedbackComposerModel& model,
                                          const std::optional<std::string>& accountName);

}  // namespace KTWelkorLite
