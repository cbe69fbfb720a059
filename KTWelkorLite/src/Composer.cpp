#include "KTWelkorLite/Composer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "KTWelkorLite/Text.hpp"

namespace KTWelkorLite {

namespace {


[[noreturn]] void throwErrno(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// Writes the whole of `data` to a new file (0600) and renames it into place.
void writeAtomically(const std::filesystem::path& file, const std::string& data) {
    const auto temporary = file.parent_path() / ("." + file.filename().string() + ".partial");
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) throwErrno("preview copy");
    std::size_t done = 0;
    while (done < data.size()) {
        const auto n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            throw std::system_error(error, std::generic_category(), "preview copy");
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0 || ::rename(temporary.c_str(), file.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        throw std::system_error(error, std::generic_category(), "preview copy");
    }
}

std::string describe(const std::exception& error) {
    if (const auto* feedback = dynamic_cast<const WelkorFeedbackError*>(&error)) return feedback->errorDescription();
    if (const auto* welkor = dynamic_cast<const WelkorError*>(&error)) return welkor->errorDescription();
    return error.what();
}

}  // namespace

// ---- preview copies ------------------------------------------------------------------------

std::filesystem::path WelkorFeedbackPreviewFile::defaultRoot(const char* xdgRuntimeDir) {
    if (xdgRuntimeDir != nullptr && xdgRuntimeDir[0] == '/') return xdgRuntimeDir;
    return std::filesystem::temp_directory_path();
}

std::string WelkorFeedbackPreviewFile::fileName(const WelkorFeedbackAttachment& attachment) {
    std::string base = std::filesystem::path(attachment.name).stem().string();
    if (attachment.name == "." || attachment.name == "..") base = attachment.name;
    if (base.empty() || base == "." || base == "..") base = "Attachment";
    return base + "." + WelkorFeedbackAttachment::preferredExtension(attachment.mimeType).value_or("txt");
}

std::shared_ptr<WelkorFeedbackPreviewFile> WelkorFeedbackPreviewFile::make(const WelkorFeedbackAttachment& attachment,
                                                                           const std::filesystem::path& root,
                                                                           const std::function<std::string()>& uuid) {
    const auto directory = root / ("WelkorFeedbackPreview-" + asciiUpper(uuid()));
    // mkdir fails when the name exists: a folder someone else made first is never used.
    if (::mkdir(directory.c_str(), 0700) != 0) throwErrno("preview folder");
    if (::chmod(directory.c_str(), 0700) != 0) {
        const int error = errno;
        ::rmdir(directory.c_str());
        throw std::system_error(error, std::generic_category(), "preview folder");
    }
    const auto url = directory / fileName(attachment);
    try {
        writeAtomically(url, attachment.data);
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
        throw;
    }
    return std::shared_ptr<WelkorFeedbackPreviewFile>(new WelkorFeedbackPreviewFile(directory, url));
}

WelkorFeedbackPreviewFile::~WelkorFeedbackPreviewFile() {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

// ---- clipboard -----------------------------------------------------------------------------

const std::vector<std::string>& pasteableContentTypes() {
    static const std::vector<std::string> types = {"application/pdf", "image/heic", "image/heif", "image/jpeg",
                                                   "image/png"};
    return types;
}

bool pasteboardHasAttachment(WelkorClipboard& clipboard) {
    const auto& pasteable = pasteableContentTypes();
    for (const auto& type : clipboard.types())
        if (type == WelkorClipboard::kFileURLType || type == WelkorClipboard::kTIFFType ||
            std::find(pasteable.begin(), pasteable.end(), type) != pasteable.end())
            return true;
    return false;
}

WelkorFeedbackAttachment makePastedAttachment(std::string data, const std::string& type, std::size_t index) {
    const auto extension = WelkorFeedbackAttachment::preferredExtension(type).value_or("dat");
    const bool known = WelkorFeedbackAttachment::preferredExtension(type).has_value();
    return WelkorFeedbackAttachment::make("Attachment-" + std::to_string(index + 1) + "." + extension,
                                          known ? type : "application/octet-stream", std::move(data));
}

WelkorPasteContent readPasteContent(WelkorClipboard& clipboard) {
    WelkorPasteContent content;
    content.files = clipboard.filePaths();
    if (content.files.empty()) content.items = clipboard.items();
    return content;
}

std::vector<WelkorFeedbackAttachment> pastedAttachments(const WelkorPasteContent& content) {
    if (!content.files.empty()) {
        if (content.files.size() > 3) throw WelkorFeedbackError::of(WelkorFeedbackError::Case::tooManyAttachments);
        return WelkorFeedbackAttachment::load(content.files, WelkorFeedbackAttachment::maximumTotalDecodedBytes);
    }
    std::vector<WelkorFeedbackAttachment> out;
    for (const auto& item : content.items) {
        // The first pasteable type the item offers; without data for it, only TIFF would be left,
        // and an image offered as TIFF adds nothing: there is no TIFF decoder here.
        for (const auto& type : pasteableContentTypes()) {
            const auto it = std::find_if(item.representations.begin(), item.representations.end(),
                                         [&](const auto& r) { return r.first == type; });
            if (it == item.representations.end()) continue;
            if (!it->second.empty()) out.push_back(makePastedAttachment(it->second, type, out.size()));
            break;
        }
        if (out.size() > 3) throw WelkorFeedbackError::of(WelkorFeedbackError::Case::tooManyAttachments);
    }
    if (out.empty()) throw WelkorFeedbackError::invalidAttachment("Copy an image or PDF before pasting an attachment.");
    return out;
}

// ---- composer model ------------------------------------------------------------------------

std::shared_ptr<WelkorFeedbackComposerModel> WelkorFeedbackComposerModel::make(
    std::shared_ptr<KTWelkorLite> client, Environment environment, std::string initialText,
    std::vector<WelkorFeedbackAttachment> initialAttachments, bool includeDiagnosticLogsByDefault,
    bool requiresDiagnosticLogs, std::optional<WelkorFeedbackContext> context) {
    std::shared_ptr<WelkorFeedbackComposerModel> m(new WelkorFeedbackComposerModel());
    m->client_ = std::move(client);
    m->env_ = std::move(environment);
    m->context_ = std::move(context);
    m->includeDiagnosticLogsByDefault_ = includeDiagnosticLogsByDefault;
    m->requiresDiagnosticLogs_ = requiresDiagnosticLogs;
    m->text_ = std::move(initialText);
    m->attachments_ = std::move(initialAttachments);
    m->hasDiagnosticLogs_ = m->client_->hasDiagnosticLogProvider();
    m->includeDiagnosticLogs_ = m->initialLogsChoice();
    return m;
}

bool WelkorFeedbackComposerModel::initialLogsChoice() const {
    return hasDiagnosticLogs_ && (requiresDiagnosticLogs_ || includeDiagnosticLogsByDefault_);
}

void WelkorFeedbackComposerModel::changed() const {
    if (observer_) observer_();
}

void WelkorFeedbackComposerModel::fail(std::string message) {
    state_ = {StateKind::failed, std::move(message)};
    changed();
}

bool WelkorFeedbackComposerModel::isBusy() const {
    return state_.kind == StateKind::sending || isImporting_ || isPreparingPreview_;
}

int WelkorFeedbackComposerModel::remainingAttachmentSlots() const {
    const int left = 3 - (includeDiagnosticLogs_ ? 1 : 0) - static_cast<int>(attachments_.size());
    return left < 0 ? 0 : left;
}

bool WelkorFeedbackComposerModel::exceedsAttachmentLimit() const {
    return attachments_.size() + (includeDiagnosticLogs_ ? 1 : 0) > 3;
}

bool WelkorFeedbackComposerModel::canSend() const {
    return !isBusy() && state_.kind != StateKind::sent && !exceedsAttachmentLimit() &&
           !(requiresDiagnosticLogs_ && !hasDiagnosticLogs_) && !trimmedText(text_).empty() &&
           utf16Length(text_) <= WelkorFeedbackClient::kMaxTextUnits;
}

void WelkorFeedbackComposerModel::setText(std::string text) {
    text_ = std::move(text);
    changed();
}

void WelkorFeedbackComposerModel::setIncludeDiagnosticLogs(bool include) {
    if (isBusy() || !hasDiagnosticLogs_ || requiresDiagnosticLogs_) return;
    if (include && attachments_.size() > 2) return;
    if (include == includeDiagnosticLogs_) return;
    includeDiagnosticLogs_ = include;
    changed();
    invalidateSubmission();
}

void WelkorFeedbackComposerModel::invalidateSubmission() {
    if (state_.kind == StateKind::sending) return;
    submission_.reset();
    if (state_.kind != StateKind::sent) state_ = {};
    changed();
}

void WelkorFeedbackComposerModel::removeAttachment(long index) {
    if (isBusy() || index < 0 || static_cast<std::size_t>(index) >= attachments_.size()) return;
    attachments_.erase(attachments_.begin() + index);
    changed();
    invalidateSubmission();
}

void WelkorFeedbackComposerModel::appendAttachments(std::vector<WelkorFeedbackAttachment> added) {
    if (static_cast<std::size_t>(remainingAttachmentSlots()) < added.size())
        throw WelkorFeedbackError::of(WelkorFeedbackError::Case::tooManyAttachments);
    std::size_t total = 0;
    for (const auto& a : attachments_) total += a.data.size();
    for (const auto& a : added) total += a.data.size();
    if (total > WelkorFeedbackAttachment::maximumTotalDecodedBytes)
        throw WelkorFeedbackError::of(WelkorFeedbackError::Case::attachmentsTooLarge);
    if (added.empty()) return;
    for (auto& a : added) attachments_.push_back(std::move(a));
    changed();
    invalidateSubmission();
}

dispatch::Async<std::optional<std::string>> WelkorFeedbackComposerModel::offMain(std::function<void()> work) {
    std::optional<std::string> failure;
    co_await dispatch::switchTo(*env_.background);
    try {
        work();
    } catch (const std::exception& error) {
        failure = describe(error);
    }
    co_await dispatch::switchTo(*env_.main);
    co_return failure;
}

std::optional<std::string> WelkorFeedbackComposerModel::tryAppend(std::vector<WelkorFeedbackAttachment> added) {
    try {
        appendAttachments(std::move(added));
    } catch (const std::exception& error) {
        return describe(error);
    }
    return std::nullopt;
}

void WelkorFeedbackComposerModel::finishImport(const std::optional<std::string>& failure) {
    if (failure) fail(*failure);
    isImporting_ = false;
    changed();
}

dispatch::Async<void> WelkorFeedbackComposerModel::importPickedFiles(PickerResult result) {
    auto self = shared_from_this();
    if (isBusy()) co_return;
    if (std::holds_alternative<PickerFailure>(result)) {
        fail("The selected files could not be opened.");
        co_return;
    }
    if (isBusy()) co_return;
    const auto tooMany = WelkorFeedbackError::of(WelkorFeedbackError::Case::tooManyAttachments);
    if (remainingAttachmentSlots() == 0) {
        fail(tooMany.errorDescription());
        co_return;
    }
    isImporting_ = true;
    changed();
    const auto files = std::get<std::vector<std::filesystem::path>>(std::move(result));
    std::optional<std::string> failure;
    if (files.size() > static_cast<std::size_t>(remainingAttachmentSlots())) {
        failure = tooMany.errorDescription();
    } else {
        std::size_t used = 0;
        for (const auto& a : attachments_) used += a.data.size();
        const auto budget = WelkorFeedbackAttachment::maximumTotalDecodedBytes - std::min(used, WelkorFeedbackAttachment::maximumTotalDecodedBytes);
        std::vector<WelkorFeedbackAttachment> loaded;
        failure = co_await offMain([&] { loaded = WelkorFeedbackAttachment::load(files, budget); });
        if (!failure) failure = tryAppend(std::move(loaded));
    }
    finishImport(failure);
}

dispatch::Async<void> WelkorFeedbackComposerModel::pasteAttachments() {
    auto self = shared_from_this();
    if (isBusy()) co_return;
    if (remainingAttachmentSlots() == 0) {
        fail(WelkorFeedbackError::of(WelkorFeedbackError::Case::tooManyAttachments).errorDescription());
        co_return;
    }
    isImporting_ = true;
    changed();
    const auto content = readPasteContent(*env_.clipboard);
    std::optional<std::string> failure;
    std::vector<WelkorFeedbackAttachment> pasted;
    if (!content.files.empty()) co_await dispatch::switchTo(*env_.background);
    try {
        pasted = pastedAttachments(content);
    } catch (const std::exception& error) {
        failure = describe(error);
    }
    if (!env_.main->isCurrent()) co_await dispatch::switchTo(*env_.main);
    if (!failure) failure = tryAppend(std::move(pasted));
    finishImport(failure);
}

dispatch::Async<void> WelkorFeedbackComposerModel::send() {
    auto self = shared_from_this();
    if (!canSend()) co_return;
    state_ = {StateKind::sending, {}};
    changed();
    std::optional<std::string> failure;
    if (!submission_) {
        std::optional<WelkorFeedbackSubmission> prepared;
        const auto text = text_;
        const auto attachments = attachments_;
        const bool logs = includeDiagnosticLogs_;
        failure = co_await offMain(
            [&] { prepared = client_->makeFeedbackSubmission(text, attachments, logs, context_); });
        if (failure) {
            fail(*failure);
            co_return;
        }
        if (requiresDiagnosticLogs_ && prepared->attachments.size() <= attachments_.size()) {
            fail(WelkorFeedbackError::of(WelkorFeedbackError::Case::diagnosticsFailed).errorDescription());
            co_return;
        }
        submission_ = std::move(prepared);
    }
    const auto submission = *submission_;
    failure = co_await offMain([&] { client_->sendFeedback(submission); });
    if (failure) {
        fail(*failure);
        co_return;
    }
    state_ = {StateKind::sent, {}};
    changed();
}

void WelkorFeedbackComposerModel::startNewReport() {
    if (state_.kind != StateKind::sent) return;
    previewURL_.reset();
    previewFile_.reset();
    text_.clear();
    attachments_.clear();
    includeDiagnosticLogs_ = initialLogsChoice();
    submission_.reset();
    state_ = {};
    changed();
}

dispatch::Async<void> WelkorFeedbackComposerModel::previewAttachment(WelkorFeedbackAttachment attachment) {
    auto self = shared_from_this();
    if (isBusy()) co_return;
    isPreparingPreview_ = true;
    changed();
    std::shared_ptr<WelkorFeedbackPreviewFile> file;
    co_await dispatch::switchTo(*env_.background);
    try {
        file = WelkorFeedbackPreviewFile::make(attachment, env_.previewRoot,
                                               env_.previewUUID ? env_.previewUUID : std::function<std::string()>(randomUUIDv4));
    } catch (const std::exception&) {
        file.reset();
    }
    co_await dispatch::switchTo(*env_.main);
    if (file) {
        previewFile_ = file;  // the previous copy goes with the previous object
        previewURL_ = file->url();
    } else {
        fail("The attachment could not be previewed. Please try again.");
    }
    isPreparingPreview_ = false;
    changed();
}

void WelkorFeedbackComposerModel::endPreview() {
    previewURL_.reset();
    previewFile_.reset();
    changed();
}

// ---- view ----------------------------------------------------------------------------------

std::optional<std::string> feedbackAccountName(const std::optional<std::string>& name) {
    if (!name) return std::nullopt;
    auto trimmed = trimmedText(*name);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

std::string feedbackChipSymbol(const std::string& mimeType) {
    if (mimeType.rfind("image/", 0) == 0) return "photo";
    if (mimeType == "application/pdf") return "doc.richtext";
    if (mimeType == "text/html") return "doc.text.magnifyingglass";
    return "doc.plaintext";
}

std::string feedbackByteCount(std::size_t bytes) {
    if (bytes == 1) return "1 byte";
    if (bytes < 1000) return std::to_string(bytes) + " bytes";
    static const char* units[] = {"KB", "MB", "GB"};
    double value = static_cast<double>(bytes) / 1000.0;
    int unit = 0;
    while (value >= 1000.0 && unit < 2) {
        value /= 1000.0;
        ++unit;
    }
    char text[32];
    if (value < 10) {
        std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    } else {
        std::snprintf(text, sizeof text, "%.0f %s", value, units[unit]);
    }
    std::string out = text;
    if (const auto point = out.find(".0 "); point != std::string::npos) out.erase(point, 2);
    return out;
}

WelkorFeedbackViewState feedbackViewState(const WelkorFeedbackComposerModel& m,
                                          const std::optional<std::string>& accountName) {
    using K = WelkorFeedbackComposerModel::StateKind;
    WelkorFeedbackViewState v;
    const bool sent = m.state().kind == K::sent;
    v.navigationTitle = sent ? "Feedback" : "New Feedback";
    v.showsConfirmation = sent;
    v.dismissDisabled = m.isBusy();
    v.editorEnabled = !m.isBusy();
    if (const auto name = feedbackAccountName(accountName)) v.accountLine = "Account: " + *name;
    v.notice = m.requiresDiagnosticLogs()
                   ? "Describe the problem. Your account details aren't sent. Sending this report includes diagnostic logs."
                   : "Describe the problem. Your account details aren't sent. Add attachments or logs only if you want and "
                     "they are relevant.";
    const auto units = utf16Length(m.text());
    if (units > 7000) {
        v.counter = std::to_string(units) + " / 8000";
        v.counterIsRed = units > 8000;
    }
    v.sendButtonTitle = m.state().kind == K::failed && m.submission() ? "Retry" : "Send";
    v.sendEnabled = m.canSend();
    v.addAttachmentEnabled = !m.isBusy() && m.remainingAttachmentSlots() > 0;
    v.showsProgress = m.isBusy();
    v.showsLogsSwitch = m.hasDiagnosticLogs();
    v.logsSwitchEnabled = v.showsLogsSwitch && !m.isBusy() && !m.requiresDiagnosticLogs() &&
                          !(!m.includeDiagnosticLogs() && m.attachments().size() > 2);
    if (m.requiresDiagnosticLogs()) {
        v.logsNote = m.hasDiagnosticLogs()
                         ? "Diagnostic logs are included with this report."
                         : "Diagnostic logs are required but unavailable. Please reopen the feedback form.";
        v.logsNoteIsRed = !m.hasDiagnosticLogs();
    }
    if (m.exceedsAttachmentLimit())
        v.limitWarning = m.requiresDiagnosticLogs()
                             ? "A maximum of three attachments can be sent, including required logs. Remove an attachment."
                             : "A maximum of three attachments can be sent, including logs. Remove an attachment or turn off "
                               "Include logs.";
    if (m.state().kind == K::failed) v.failureMessage = m.state().message;
    for (const auto& a : m.attachments())
        v.chips.push_back({a.name, a.mimeType + " \xC2\xB7 " + feedbackByteCount(a.data.size()), feedbackChipSymbol(a.mimeType),
                           "Preview " + a.name, "Remove " + a.name});
    return v;
}

}  // namespace KTWelkorLite
