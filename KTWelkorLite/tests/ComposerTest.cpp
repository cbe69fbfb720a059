#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "FacadeHarness.hpp"
#include "KTWelkorLite/Composer.hpp"
#include "OrbenvaileEngine/platform/TempFolder.hpp"

using namespace KTWelkorLite;
using OrbenvaileEngine::platform::TempFolder;
using welkortest::FacadeHarness;

namespace {

class FakeClipboard final : public WelkorClipboard {
public:
    std::vector<std::string> types() override {
        std::vector<std::string> out;
        if (!files.empty()) out.push_back(kFileURLType);
        for (const auto& item : itemList)
            for (const auto& r : item.representations) out.push_back(r.first);
        return out;
    }
    std::vector<std::filesystem::path> filePaths() override { return files; }
    std::vector<WelkorClipboardItem> items() override { return itemList; }
    std::vector<std::filesystem::path> files;
    std::vector<WelkorClipboardItem> itemList;
};

WelkorFeedbackAttachment attachment(const std::string& name, std::size_t bytes = 4, const std::string& type = "image/png") {
    return WelkorFeedbackAttachment::make(name, type, std::string(bytes, 'p'));
}

std::string modeOf(const std::filesystem::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return "missing";
    char text[8];
    std::snprintf(text, sizeof text, "%o", st.st_mode & 07777);
    return text;
}

// A configured facade (with or without a log provider) and a composer over it.
struct Composer {
    explicit Composer(bool logProvider = true, bool requiresLogs = false, bool byDefault = false,
                      std::vector<WelkorFeedbackAttachment> initial = {}, std::string text = "") {
        auto c = h.config();
        if (logProvider) c.diagnosticLogProvider = [] { return std::optional<std::string>("log line"); };
        h.configure(c);
        h.transport->answer = [this](const WelkorHTTPRequest& r) { return feedbackAnswer(r); };
        WelkorFeedbackComposerModel::Environment env;
        env.main = h.main;
        env.background = background;
        env.clipboard = clipboard;
        env.previewRoot = previews.path();
        env.previewUUID = [this] { return h.uuids(); };
        model = WelkorFeedbackComposerModel::make(h.facade, env, std::move(text), std::move(initial), byDefault, requiresLogs,
                                                  std::nullopt);
    }
    WelkorHTTPResponse feedbackAnswer(const WelkorHTTPRequest& r) {
        const auto id = nlohmann::json::parse(r.body).at("request_id").get<std::string>();
        bodies.push_back(id);
        if (failing) return {503, "{}", std::nullopt};
        return {200, R"({"status":"ok","feedback":{"feedback_id":")" + id + R"("}})", std::nullopt};
    }
    void run(dispatch::Async<void> task) {
        h.main->post([t = std::make_shared<dispatch::Async<void>>(std::move(task))]() mutable {
            dispatch::spawn(std::move(*t));
        });
        h.settle();
    }
    std::string failure() const {
        return model->state().kind == WelkorFeedbackComposerModel::StateKind::failed ? model->state().message : "";
    }

    FacadeHarness h;
    std::shared_ptr<dispatch::Executor> background{h.clock.makeExecutor({"welkorlite.composer", "welkor-compose"})};
    std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
    TempFolder previews{"welkor-previews"};
    std::shared_ptr<WelkorFeedbackComposerModel> model;
    std::vector<std::string> bodies;
    bool failing = false;
};

const std::string kTooMany = "Feedback supports at most 3 attachments, including diagnostics.";

}  // namespace

TEST(ComposerModel, SlotsAndLogs) {
    Composer c(true, false, true, {attachment("a.png"), attachment("b.png")});
    EXPECT_TRUE(c.model->includeDiagnosticLogs());
    EXPECT_EQ(c.model->remainingAttachmentSlots(), 0);
    c.run(c.model->importPickedFiles(std::vector<std::filesystem::path>{c.previews.path() / "x.png"}));
    EXPECT_EQ(c.failure(), kTooMany);
    c.run(c.model->pasteAttachments());
    EXPECT_EQ(c.failure(), kTooMany);
    c.model->setIncludeDiagnosticLogs(false);
    EXPECT_EQ(c.model->remainingAttachmentSlots(), 1);
    EXPECT_EQ(c.failure(), "");  // a content change clears the failure

    // Logs back on with 2 attachments: allowed, no slot left; with 3: ignored.
    c.model->setIncludeDiagnosticLogs(true);
    EXPECT_TRUE(c.model->includeDiagnosticLogs());
    EXPECT_EQ(c.model->remainingAttachmentSlots(), 0);
    Composer three(true, false, true, {attachment("a.png"), attachment("b.png"), attachment("c.png")}, "hello");
    EXPECT_TRUE(three.model->exceedsAttachmentLimit());
    EXPECT_FALSE(three.model->canSend());
    three.model->setIncludeDiagnosticLogs(false);
    EXPECT_TRUE(three.model->canSend());
    three.model->setIncludeDiagnosticLogs(true);
    EXPECT_FALSE(three.model->includeDiagnosticLogs());

    // Removal: out-of-range indices change nothing.
    three.model->removeAttachment(-1);
    three.model->removeAttachment(3);
    EXPECT_EQ(three.model->attachments().size(), 3u);
    three.model->removeAttachment(1);
    EXPECT_EQ(three.model->attachments()[1].name, "c.png");
}

TEST(ComposerModel, CanSend) {
    Composer c(false, true);
    // Logs required but unavailable: off, cannot be switched on, nothing can be sent.
    EXPECT_FALSE(c.model->includeDiagnosticLogs());
    c.model->setIncludeDiagnosticLogs(true);
    EXPECT_FALSE(c.model->includeDiagnosticLogs());
    c.model->setText("a real message");
    EXPECT_FALSE(c.model->canSend());
    const auto view = feedbackViewState(*c.model, std::nullopt);
    EXPECT_EQ(view.logsNote, "Diagnostic logs are required but unavailable. Please reopen the feedback form.");
    EXPECT_TRUE(view.logsNoteIsRed);
    EXPECT_FALSE(view.showsLogsSwitch);
    EXPECT_FALSE(view.sendEnabled);

    Composer d;
    const struct {
        std::string text;
        bool can;
    } texts[] = {
        {" \n \r\n\t", false},
        {std::string(8000, 'a'), true},
        {std::string(8001, 'a'), false},
        {std::string(7999, 'a') + "  ", false},  // trimming would fit; the untrimmed text counts
        {std::string(3999, 'a') + "\xF0\x9F\x98\x80", true},
    };
    for (const auto& t : texts) {
        d.model->setText(t.text);
        EXPECT_EQ(d.model->canSend(), t.can) << t.text.size();
    }
}

TEST(ComposerModel, RetryKeepsTheRequestAndAnEditMakesANewOne) {
    Composer c(true, false, false, {}, "It crashed.");
    c.failing = true;
    c.run(c.model->send());
    EXPECT_EQ(c.failure(), "Feedback could not be delivered after bounded retries.");
    ASSERT_EQ(c.bodies.size(), 4u);
    ASSERT_TRUE(c.model->submission());
    const auto first = c.model->submission()->requestID;
    EXPECT_EQ(feedbackViewState(*c.model, std::nullopt).sendButtonTitle, "Retry");

    c.run(c.model->send());
    EXPECT_EQ(c.bodies.size(), 8u);
    EXPECT_EQ(c.bodies.back(), first);

    c.model->setText("It crashed twice.");
    c.model->invalidateSubmission();
    EXPECT_EQ(c.failure(), "");
    EXPECT_EQ(feedbackViewState(*c.model, std::nullopt).sendButtonTitle, "Send");
    c.failing = false;
    c.run(c.model->send());
    EXPECT_EQ(c.model->state().kind, WelkorFeedbackComposerModel::StateKind::sent);
    EXPECT_NE(c.bodies.back(), first);
    EXPECT_FALSE(c.model->canSend());
    EXPECT_EQ(feedbackViewState(*c.model, std::nullopt).navigationTitle, "Feedback");

    // Logs are attached by the facade's provider.
    EXPECT_FALSE(c.model->includeDiagnosticLogs());
    c.model->startNewReport();
    EXPECT_EQ(c.model->text(), "");
    EXPECT_TRUE(c.model->attachments().empty());
    EXPECT_EQ(c.model->state().kind, WelkorFeedbackComposerModel::StateKind::editing);
    EXPECT_EQ(feedbackViewState(*c.model, std::nullopt).navigationTitle, "New Feedback");
}

TEST(ComposerModel, RequiredLogsAndUnconfiguredFacade) {
    Composer c(true, true, false, {}, "with logs");
    EXPECT_TRUE(c.model->includeDiagnosticLogs());
    c.run(c.model->send());
    EXPECT_EQ(c.model->state().kind, WelkorFeedbackComposerModel::StateKind::sent);
    EXPECT_EQ(feedbackViewState(*c.model, std::nullopt).sendButtonTitle, "Send");

    FacadeHarness bare;
    WelkorFeedbackComposerModel::Environment env;
    env.main = bare.main;
    env.background = bare.main;
    auto model = WelkorFeedbackComposerModel::make(bare.facade, env, "hi", {}, false, false, std::nullopt);
    bare.main->post([model] { dispatch::spawn(model->send()); });
    bare.settle();
    EXPECT_EQ(model->state().message, "KTWelkorLite is not configured");
    EXPECT_FALSE(model->submission());
}

TEST(ComposerModel, PickingFiles) {
    Composer c;
    auto write = [&](const std::string& name, std::size_t bytes) {
        const auto path = c.previews.path() / name;
        std::ofstream(path, std::ios::binary) << std::string(bytes, 'z');
        return path;
    };
    c.model->setText("x");
    c.run(c.model->importPickedFiles(WelkorFeedbackComposerModel::PickerFailure{}));
    EXPECT_EQ(c.failure(), "The selected files could not be opened.");
    const auto big = write("big.png", 9'000'000);
    c.run(c.model->importPickedFiles(std::vector<std::filesystem::path>{big}));
    EXPECT_EQ(c.model->attachments().size(), 1u);
    EXPECT_FALSE(c.model->isImporting());
    // Together above 15 MiB: refused, nothing added.
    c.run(c.model->importPickedFiles(std::vector<std::filesystem::path>{write("big2.png", 7'000'000)}));
    EXPECT_EQ(c.failure(), "Attachments exceed the 15 MiB decoded limit.");
    EXPECT_EQ(c.model->attachments().size(), 1u);
    // More files than free slots: refused before any is read.
    c.run(c.model->importPickedFiles(
        std::vector<std::filesystem::path>{c.previews.path() / "none1.png", c.previews.path() / "none2.png",
                                           c.previews.path() / "none3.png"}));
    EXPECT_EQ(c.failure(), kTooMany);
}

TEST(ComposerPaste, ClipboardContent) {
    Composer c;
    EXPECT_FALSE(pasteboardHasAttachment(*c.clipboard));
    c.clipboard->itemList = {{{{"text/plain", "words"}}}};
    EXPECT_FALSE(pasteboardHasAttachment(*c.clipboard));
    c.run(c.model->pasteAttachments());
    EXPECT_EQ(c.failure(), "Copy an image or PDF before pasting an attachment.");

    // TIFF only: no decoder here, so nothing comes of it.
    c.clipboard->itemList = {{{{"image/tiff", "II*\0"}}}};
    EXPECT_TRUE(pasteboardHasAttachment(*c.clipboard));
    c.run(c.model->pasteAttachments());
    EXPECT_EQ(c.failure(), "Copy an image or PDF before pasting an attachment.");

    c.clipboard->itemList = {{{{"image/png", "png-bytes"}, {"application/pdf", "pdf-bytes"}}}, {{{"image/png", "p2"}}}};
    c.run(c.model->pasteAttachments());
    ASSERT_EQ(c.model->attachments().size(), 2u);
    EXPECT_EQ(c.model->attachments()[0].name, "Attachment-1.pdf");  // PDF comes first among the types
    EXPECT_EQ(c.model->attachments()[0].mimeType, "application/pdf");
    EXPECT_EQ(c.model->attachments()[1].name, "Attachment-2.png");

    WelkorPasteContent four;
    for (int i = 0; i < 4; ++i) four.items.push_back({{{"image/jpeg", "j"}}});
    try {
        pastedAttachments(four);
        ADD_FAILURE();
    } catch (const WelkorFeedbackError& e) {
        EXPECT_EQ(e.errorDescription(), kTooMany);
    }
    EXPECT_EQ(pastedAttachments({{}, {{{{"image/jpeg", "j"}}}}}).front().name, "Attachment-1.jpg");

    // Files win over every other content.
    WelkorPasteContent files;
    files.files = {"/a.png", "/b.png", "/c.png", "/d.png"};
    try {
        pastedAttachments(files);
        ADD_FAILURE();
    } catch (const WelkorFeedbackError& e) {
        EXPECT_EQ(e.errorDescription(), kTooMany);
    }
    const auto md = c.previews.path() / "readme.md";
    std::ofstream(md) << "# hi";
    files.files = {md};
    try {
        pastedAttachments(files);
        ADD_FAILURE();
    } catch (const WelkorFeedbackError& e) {
        EXPECT_EQ(e.errorDescription(), "Unsupported attachment extension");
    }
}

TEST(ComposerPreview, CopiesLiveInPrivateFoldersOfTheirOwn) {
    Composer c;
    const auto a = attachment("Attachment-1.png", 10);
    const auto b = WelkorFeedbackAttachment::make("notes.log", "text/plain", "log text");
    c.run(c.model->previewAttachment(a));
    ASSERT_TRUE(c.model->previewURL());
    const auto first = *c.model->previewURL();
    EXPECT_EQ(first.filename(), "Attachment-1.png");
    EXPECT_EQ(first.parent_path().parent_path(), c.previews.path());
    EXPECT_EQ(first.parent_path().filename().string().rfind("WelkorFeedbackPreview-", 0), 0u);
    EXPECT_EQ(modeOf(first.parent_path()), "700");
    EXPECT_EQ(modeOf(first), "600");

    c.run(c.model->previewAttachment(b));
    const auto second = *c.model->previewURL();
    EXPECT_EQ(second.filename(), "notes.txt");
    EXPECT_FALSE(std::filesystem::exists(first.parent_path()));
    EXPECT_TRUE(std::filesystem::exists(second));
    c.model->endPreview();
    EXPECT_FALSE(c.model->previewURL());
    EXPECT_FALSE(std::filesystem::exists(second.parent_path()));

    EXPECT_EQ(WelkorFeedbackPreviewFile::fileName(WelkorFeedbackAttachment::make("..", "image/png", "x")), "Attachment.png");
    EXPECT_EQ(WelkorFeedbackPreviewFile::defaultRoot("/run/user/1000"), "/run/user/1000");
    EXPECT_EQ(WelkorFeedbackPreviewFile::defaultRoot(nullptr), std::filesystem::temp_directory_path());
    EXPECT_EQ(WelkorFeedbackPreviewFile::defaultRoot("relative"), std::filesystem::temp_directory_path());
}

TEST(ComposerPreview, AFolderMadeFirstBySomeoneElseIsNeverUsed) {
    TempFolder root("welkor-preview-root");
    const std::string uuid = "0f0f0f0f-0000-4000-8000-000000000001";
    const auto planted = root.path() / "WelkorFeedbackPreview-0F0F0F0F-0000-4000-8000-000000000001";
    std::filesystem::create_directory(planted);
    std::filesystem::permissions(planted, std::filesystem::perms::all);
    std::ofstream(planted / "keep") << "theirs";
    EXPECT_THROW(WelkorFeedbackPreviewFile::make(attachment("a.png"), root.path(), [&] { return uuid; }), std::system_error);
    EXPECT_TRUE(std::filesystem::exists(planted / "keep"));
    EXPECT_FALSE(std::filesystem::exists(planted / "a.png"));

    // Made with 0700 whatever the process's umask.
    const auto old = ::umask(0);
    auto file = WelkorFeedbackPreviewFile::make(attachment("b.png"), root.path(), [] { return std::string("0f0f0f0f-0000-4000-8000-000000000002"); });
    ::umask(old);
    EXPECT_EQ(modeOf(file->directory()), "700");
    const auto folder = file->directory();
    file.reset();
    EXPECT_FALSE(std::filesystem::exists(folder));

    // A copy that cannot be made leaves nothing behind.
    Composer c;
    std::filesystem::permissions(c.previews.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    c.run(c.model->previewAttachment(attachment("c.png")));
    std::filesystem::permissions(c.previews.path(), std::filesystem::perms::owner_all);
    if (::geteuid() != 0) {
        EXPECT_EQ(c.failure(), "The attachment could not be previewed. Please try again.");
        EXPECT_TRUE(std::filesystem::is_empty(c.previews.path()));
    }
}

TEST(ComposerView, WhatTheViewShows) {
    Composer c(true, false, false, {attachment("shot.heic", 1536, "image/heic"),
                                    WelkorFeedbackAttachment::make("r.pdf", "application/pdf", "%PDF"),
                                    WelkorFeedbackAttachment::make("n.txt", "text/plain", "t")});
    EXPECT_EQ(feedbackAccountName("   "), std::nullopt);
    EXPECT_EQ(feedbackAccountName(std::string(" Ada Lovelace \n")), "Ada Lovelace");
    auto v = feedbackViewState(*c.model, std::string("  Ada  "));
    EXPECT_EQ(v.accountLine, "Account: Ada");
    EXPECT_EQ(v.navigationTitle, "New Feedback");
    EXPECT_EQ(v.notice,
              "Describe the problem. Your account details aren't sent. Add attachments or logs only if you want and they "
              "are relevant.");
    ASSERT_EQ(v.chips.size(), 3u);
    EXPECT_EQ(v.chips[0].symbol, "photo");
    EXPECT_EQ(v.chips[0].detail, "image/heic \xC2\xB7 1.5 KB");
    EXPECT_EQ(v.chips[0].previewLabel, "Preview shot.heic");
    EXPECT_EQ(v.chips[1].symbol, "doc.richtext");
    EXPECT_EQ(v.chips[2].symbol, "doc.plaintext");
    EXPECT_EQ(feedbackChipSymbol("text/html"), "doc.text.magnifyingglass");
    EXPECT_FALSE(v.addAttachmentEnabled);
    EXPECT_FALSE(v.logsSwitchEnabled);  // off with more than 2 attachments
    EXPECT_FALSE(v.counter);

    const struct {
        std::size_t units;
        std::optional<std::string> counter;
        bool red;
    } counters[] = {{7000, std::nullopt, false}, {7001, "7001 / 8000", false}, {8001, "8001 / 8000", true}};
    for (const auto& k : counters) {
        c.model->setText(std::string(k.units, 'a'));
        v = feedbackViewState(*c.model, std::nullopt);
        EXPECT_EQ(v.counter, k.counter);
        EXPECT_EQ(v.counterIsRed, k.red);
    }
    EXPECT_FALSE(v.sendEnabled);
    EXPECT_EQ(feedbackByteCount(1), "1 byte");
    EXPECT_EQ(feedbackByteCount(512), "512 bytes");
    EXPECT_EQ(feedbackByteCount(15'728'640), "16 MB");
}
