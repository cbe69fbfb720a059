#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <random>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "KTWelkorLite/Feedback.hpp"
#include "KTWelkorLite/Metadata.hpp"
#include "OrbenvaileEngine/platform/TempFolder.hpp"

using namespace KTWelkorLite;
using OrbenvaileEngine::platform::TempFolder;

namespace {

template <typename F>
std::string feedbackError(F&& f) {
    try {
        f();
    } catch (const WelkorFeedbackError& e) {
        return e.errorDescription();
    }
    return "<no error>";
}

const std::string kNames =
    "Attachment names must be 1...120 UTF-16 code units without path separators or control characters";

}  // namespace

TEST(FeedbackRecords, ErrorTexts) {
    using C = WelkorFeedbackError::Case;
    const std::pair<WelkorFeedbackError, std::string> cases[] = {
        {WelkorFeedbackError::rejected(404), "The server rejected feedback (HTTP 404)."},
        {WelkorFeedbackError::of(C::invalidText), "Feedback must contain 1...8000 UTF-16 code units."},
        {WelkorFeedbackError::of(C::tooManyAttachments), "Feedback supports at most 3 attachments, including diagnostics."},
        {WelkorFeedbackError::of(C::attachmentsTooLarge), "Attachments exceed the 15 MiB decoded limit."},
        {WelkorFeedbackError::of(C::diagnosticsFailed), "Diagnostic logs could not be prepared."},
        {WelkorFeedbackError::of(C::requestTooLarge), "The encoded feedback request exceeds 22 MiB."},
        {WelkorFeedbackError::of(C::staleSubmission),
         "This feedback was prepared before the current data identity was established. Create a new submission."},
        {WelkorFeedbackError::of(C::conflict), "This request ID is already associated with different feedback."},
        {WelkorFeedbackError::of(C::invalidReceipt), "The server did not return a matching feedback receipt."},
        {WelkorFeedbackError::of(C::retryExhausted), "Feedback could not be delivered after bounded retries."},
        {WelkorFeedbackError::invalidContext("Invalid custom field name"), "Invalid custom field name"},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(error.errorDescription(), text);
    EXPECT_NE(WelkorFeedbackError::invalidContext("a"), WelkorFeedbackError::invalidContext("b"));
    EXPECT_EQ(WelkorFeedbackError::rejected(404), WelkorFeedbackError::rejected(404));
}

TEST(FeedbackRecords, AttachmentChecks) {
    const std::string big(WelkorFeedbackAttachment::maximumTotalDecodedBytes, 'x');
    const struct {
        std::string name, type, data, expected;
    } cases[] = {
        {std::string(120, 'n'), "text/plain", "x", "<no error>"},
        {std::string(121, 'n'), "text/plain", "x", kNames},
        {std::string(118, 'n') + "\xF0\x9F\x98\x80", "text/plain", "x", "<no error>"},  // 120 units
        {std::string(119, 'n') + "\xF0\x9F\x98\x80", "text/plain", "x", kNames},
        {"", "text/plain", "x", kNames},
        {"a/b", "text/plain", "x", kNames},
        {"a\\b", "text/plain", "x", kNames},
        {"a\tb", "text/plain", "x", kNames},
        {"a\x7F", "text/plain", "x", kNames},
        {"a\xC2\x85", "text/plain", "x", "<no error>"},  // U+0085 is allowed in names
        {"a.txt", "text/plain", "", "Attachments must not be empty"},
        {"a.txt", "TEXT/PLAIN", "x", "Unsupported attachment type: TEXT/PLAIN"},
        {"a.txt", "text/plain; charset=utf-8", "x", "Unsupported attachment type: text/plain; charset=utf-8"},
        {"a.bin", "application/octet-stream", "x", "Unsupported attachment type: application/octet-stream"},
        {"a.png", "image/png", big, "<no error>"},
        {"a.png", "image/png", big + "x", "Attachments exceed the 15 MiB decoded limit."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(feedbackError([&] { WelkorFeedbackAttachment::make(c.name, c.type, c.data); }), c.expected) << c.name;
    EXPECT_EQ(WelkorFeedbackAttachment::allowedMIMETypes().size(), 7u);
    EXPECT_EQ(WelkorFeedbackAttachment::mimeTypesByExtension().size(), 10u);
    EXPECT_EQ(WelkorFeedbackAttachment::mimeTypeForExtension("JPG"), "image/jpeg");
    EXPECT_EQ(WelkorFeedbackAttachment::mimeTypeForExtension("md"), std::nullopt);
}

TEST(FeedbackRecords, FilesAndLoading) {
    TempFolder folder("welkor-feedback");
    auto write = [&](const std::string& name, std::size_t bytes) {
        const auto path = folder.path() / name;
        std::ofstream(path, std::ios::binary) << std::string(bytes, 'z');
        return path;
    };
    const auto photo = write("PHOTO.JPG", 10);
    const auto attachment = WelkorFeedbackAttachment::fromFile(photo);
    EXPECT_EQ(attachment.name, "PHOTO.JPG");
    EXPECT_EQ(attachment.mimeType, "image/jpeg");
    EXPECT_EQ(feedbackError([&] { WelkorFeedbackAttachment::fromFile(write("notes.md", 3)); }),
              "Unsupported attachment extension");
    EXPECT_EQ(feedbackError([&] { WelkorFeedbackAttachment::fromFile(folder.path()); }),
              "Attachments exceed the 15 MiB decoded limit.");
    EXPECT_EQ(feedbackError([&] { WelkorFeedbackAttachment::fromFile(write("empty.txt", 0)); }),
              "Attachments must not be empty");
    EXPECT_THROW(WelkorFeedbackAttachment::fromFile(folder.path() / "missing.txt"), std::filesystem::filesystem_error);

    const auto ten = write("a.png", 10 * 1024 * 1024);
    const auto tenMore = write("b.png", 10 * 1024 * 1024);
    EXPECT_EQ(feedbackError([&] { WelkorFeedbackAttachment::load({ten, tenMore}, 15 * 1024 * 1024); }),
              "Attachments exceed the 15 MiB decoded limit.");
    EXPECT_EQ(feedbackError([&] { WelkorFeedbackAttachment::load({photo, photo, photo, folder.path() / "nothing"}, 100); }),
              "Feedback supports at most 3 attachments, including diagnostics.");
    EXPECT_EQ(WelkorFeedbackAttachment::load({photo, photo}, 20).size(), 2u);
}

TEST(FeedbackRecords, ContextChecks) {
    using Fields = WelkorProperties;
    Fields many;
    for (int i = 0; i < 21; ++i) many["f" + std::to_string(i)] = true;
    const struct {
        std::optional<std::string> model;
        Fields fields;
        std::string expected;
    } cases[] = {
        {std::nullopt, {}, "<no error>"},
        {"", {}, "Device model must be 1...50 UTF-16 code units"},
        {std::string(50, 'm'), {}, "<no error>"},
        {std::string(51, 'm'), {}, "Device model must be 1...50 UTF-16 code units"},
        {std::nullopt, many, "Feedback supports at most 20 custom fields"},
        {std::nullopt, {{"a", true}, {"b_1", 1.0}, {std::string(40, 'c'), "x"}}, "<no error>"},
        {std::nullopt, {{"1a", true}}, "Invalid custom field name"},
        {std::nullopt, {{"_a", true}}, "Invalid custom field name"},
        {std::nullopt, {{"a-b", true}}, "Invalid custom field name"},
        {std::nullopt, {{"a b", true}}, "Invalid custom field name"},
        {std::nullopt, {{std::string(41, 'c'), true}}, "Invalid custom field name"},
        {std::nullopt, {{"long", std::string(201, 's')}}, "Custom field strings must not exceed 200 UTF-16 code units"},
        {std::nullopt, {{"inf", std::numeric_limits<double>::infinity()}}, "Custom field numbers must be finite"},
        {std::nullopt, {{"nan", std::nan("")}}, "Custom field numbers must be finite"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(feedbackError([&] { WelkorFeedbackContext::make(c.model, std::nullopt, c.fields); }), c.expected)
            << c.model.value_or("-");
}

TEST(FeedbackClient, PreparationRules) {
    WelkorFeedbackClient::Fields f;
    f.endpoint = "https://t.example";
    f.apiKey = "k";
    f.metadata = WelkorAppMetadata::make("com.quellmark.orbenvaile", "1.0", "1", "1.5.21", "6.1.0");
    f.userID = "00000001-0000-4000-8000-000000000001";
    f.installationID = "00000002-0000-4000-8000-000000000002";
    f.distributionChannel = WelkorDistributionChannel::unknown;
    f.uuid = [] { return std::string("ABCDEF01-0000-4000-8000-000000000003"); };
    std::optional<std::string> log;
    bool providerFails = false;
    int providerCalls = 0;
    f.diagnosticLogProvider = [&]() -> std::optional<std::string> {
        ++providerCalls;
        if (providerFails) throw std::runtime_error("no log");
        return log;
    };
    WelkorFeedbackClient client(f);
    const auto text = [](std::size_t letters, std::size_t blanks) { return std::string(letters, 'a') + std::string(blanks, ' '); };
    EXPECT_EQ(feedbackError([&] { client.makeSubmission(text(7990, 10), {}, false, std::nullopt); }), "<no error>");
    EXPECT_EQ(feedbackError([&] { client.makeSubmission(text(7990, 11), {}, false, std::nullopt); }),
              "Feedback must contain 1...8000 UTF-16 code units.");
    EXPECT_EQ(feedbackError([&] { client.makeSubmission(" \n\t\r\n", {}, false, std::nullopt); }),
              "Feedback must contain 1...8000 UTF-16 code units.");

    // The log: sanitised and attached last; only controls attach nothing; a failing provider.
    log = "token=abc\n";
    auto s = client.makeSubmission("hi", {}, true, std::nullopt);
    ASSERT_EQ(s.attachments.size(), 1u);
    EXPECT_EQ(s.attachments[0].name, "diagnostics.txt");
    EXPECT_EQ(s.attachments[0].data, "token=[REDACTED]\n");
    EXPECT_EQ(s.requestID, "abcdef01-0000-4000-8000-000000000003");
    log = std::string("\x01\x1B\x7F");
    EXPECT_TRUE(client.makeSubmission("hi", {}, true, std::nullopt).attachments.empty());
    providerFails = true;
    EXPECT_EQ(feedbackError([&] { client.makeSubmission("hi", {}, true, std::nullopt); }),
              "Diagnostic logs could not be prepared.");
    providerFails = false;
    log = "a log";
    const auto one = WelkorFeedbackAttachment::make("a.txt", "text/plain", "x");
    const int before = providerCalls;
    EXPECT_EQ(feedbackError([&] { client.makeSubmission("hi", {one, one, one}, true, std::nullopt); }),
              "Feedback supports at most 3 attachments, including diagnostics.");
    EXPECT_EQ(providerCalls, before + 1);  // the provider ran first

    // The caller's context: device model, channel, custom fields unchanged.
    const auto context = WelkorFeedbackContext::make("Framework 13", WelkorDistributionChannel::developerID,
                                                     {{"screenCount", 2.0}});
    s = client.makeSubmission("hi", {}, false, context);
    EXPECT_EQ(s.context.deviceModel, "Framework 13");
    EXPECT_EQ(s.context.distributionChannel, WelkorDistributionChannel::developerID);
    const auto body = encodeFeedbackBody(s);
    EXPECT_NE(body.find(R"("custom_fields":{"screenCount":2})"), std::string::npos);
    EXPECT_NE(body.find(R"("distribution_channel":"developer_id")"), std::string::npos);
    EXPECT_EQ(encodeFeedbackBody(client.makeSubmission("hi", {}, false, std::nullopt)).find("custom_fields"),
              std::string::npos);
}

// ---- sanitizer ---------------------------------------------------------------------------

TEST(DiagnosticSanitizer, Table) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"a\tb\nc\rd", "a\tb\nc\rd"},
        {std::string("a\0b", 3) + "\x1B" + "c\x7F" + "d\xC2\x85" + "e\xE2\x80\x8B" + "f\xEF\xBB\xBF" + "g", "abcdefg"},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80 e\xCC\x81", "caf\xC3\xA9 \xF0\x9F\x98\x80 e\xCC\x81"},  // letters, emoji, marks
        {"\x01\x02\xE2\x80\x8E", ""},
        {"auth: bearer   abc.def~ghi+/= next", "auth: Bearer [REDACTED] next"},
        {"Bearer\nxyz", "Bearer [REDACTED]"},
        {"Authorization: Bearer abc123", "Authorization=[REDACTED] [REDACTED]"},
        {"token:  s3cr3t more", "token=[REDACTED] more"},
        {"API-KEY=v1 api_key: v2 ApiKey=v3", "API-KEY=[REDACTED] api_key=[REDACTED] ApiKey=[REDACTED]"},
        {"tok\xE2\x80\x8Bn=zz", "tokn=zz"},
        {"to\xE2\x80\x8Bken=zz", "token=[REDACTED]"},  // the filter runs before matching
        {"the token: word", "the token=[REDACTED]"},
        {"mail Jane.Doe+x@Example.co.uk now", "mail [EMAIL REDACTED] now"},
        {"see https://x.example/a?b=c, then", "see [URL REDACTED] then"},
        {"(http://x.example/p)", "([URL REDACTED]"},
    };
    for (const auto& c : cases) EXPECT_EQ(WelkorDiagnosticSanitizer::sanitize(c.in), c.out) << c.in;
}

TEST(DiagnosticSanitizer, AnEmailInsideAURLTakesTheWholeURL) {
    const auto out =
        WelkorDiagnosticSanitizer::sanitize("GET https://jane@example.com/cb?access_token=x&mode=full done");
    EXPECT_EQ(out, "GET [URL REDACTED] done");
    EXPECT_EQ(out.find("access_token"), std::string::npos);
    EXPECT_EQ(out.find("jane"), std::string::npos);
    EXPECT_EQ(out.find("REDACTED] /"), std::string::npos);
}

TEST(DiagnosticSanitizer, SizeCap) {
    const std::string marker = "\n[TRUNCATED BY WELKORLITE]";
    const std::string exact(524'288, 'a');
    EXPECT_EQ(WelkorDiagnosticSanitizer::sanitize(exact), exact);
    const auto cut = WelkorDiagnosticSanitizer::sanitize(exact + "b");
    EXPECT_EQ(cut, std::string(524'256, 'a') + marker);
    // A three-byte character across the cut leaves one U+FFFD.
    const std::string split = std::string(524'255, 'a') + "\xE2\x82\xAC" + std::string(100, 'c');
    EXPECT_EQ(WelkorDiagnosticSanitizer::sanitize(split), std::string(524'255, 'a') + "\xEF\xBF\xBD" + marker);
    const std::string whole = std::string(524'253, 'a') + "\xE2\x82\xAC" + std::string(100, 'c');
    EXPECT_EQ(WelkorDiagnosticSanitizer::sanitize(whole), std::string(524'253, 'a') + "\xE2\x82\xAC" + marker);
    // The cap applies to the redacted text.
    const std::string urls = "https://" + std::string(600'000, 'u');
    EXPECT_EQ(WelkorDiagnosticSanitizer::sanitize(urls), "[URL REDACTED]");
}

// The e-mail rule is looked for only around an "@"; over random text it gives what the four
// rules give applied to the whole text.
TEST(DiagnosticSanitizer, SameAsTheRulesOverTheWholeText) {
    const char* patterns[][2] = {
        {"(?i)\\bBearer\\s+[A-Za-z0-9._~+/=-]+", "Bearer [REDACTED]"},
        {"(?i)\\b(api[_-]?key|token|authorization)\\s*[:=]\\s*\\S+", "$1=[REDACTED]"},
        {"(?i)https?://\\S+", "[URL REDACTED]"},
        {"(?i)\\b[A-Z0-9._%+-]+@[A-Z0-9.-]+\\.[A-Z]{2,}\\b", "[EMAIL REDACTED]"},
    };
    auto reference = [&](const std::string& text) {
        auto current = icu::UnicodeString::fromUTF8(text);
        for (const auto& [pattern, replacement] : patterns) {
            UErrorCode status = U_ZERO_ERROR;
            UParseError parse{};
            std::unique_ptr<icu::RegexPattern> p(
                icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), 0, parse, status));
            std::unique_ptr<icu::RegexMatcher> m(p->matcher(current, status));
            current = m->replaceAll(icu::UnicodeString::fromUTF8(replacement), status);
        }
        std::string out;
        return current.toUTF8String(out);
    };
    const std::vector<std::string> pieces = {"a",      "Z",   "9",      ".",          "-",          "_", "%", "+",
                                             "@",      "@",   " ",      "\n",         "\t",         "(", ",", "/",
                                             "x.io",   "ex.com", "https://", "token=",  "\xC3\xA9", "\xC5\xBF", "\xE2\x84\xAA", "mail"};
    std::mt19937 random(1925);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const int n = 1 + static_cast<int>(random() % 40);
        for (int i = 0; i < n; ++i) text += pieces[random() % pieces.size()];
        ASSERT_EQ(WelkorDiagnosticSanitizer::sanitize(text), reference(text)) << text;
    }
}
