// Normalisation of call-stack trees and payloads, from fixtures.
#include <gtest/gtest.h>

#include "CrashHarness.hpp"
#include "NormalizeFixtures.hpp"

using namespace crashtest;
using nlohmann::json;
using Case = WelkorCrashNormalizationError::Case;

namespace {

std::optional<std::string> failure(const std::function<void()>& f) {
    try {
        f();
    } catch (const WelkorCrashNormalizationError& e) {
        return e.code();
    }
    return std::nullopt;
}

std::optional<std::string> treeFailure(const std::string& tree) {
    return failure([&] { (void)normalizeCallStackTree(tree); });
}

WelkorCrashDiagnostic crash(std::string tree) {
    WelkorCrashDiagnostic d;
    d.kind = "crash";
    d.callStackTree = std::move(tree);
    d.begin = d.end = 1000;
    return d;
}

}  // namespace

TEST(CrashNormalization, TreeBounds) {
    const struct {
        std::string name;
        std::string tree;
        std::optional<std::string> error;
    } cases[] = {
        {"2 MiB", treeOfSize(2'097'152), std::nullopt},
        {"2 MiB + 1", treeOfSize(2'097'153), "tree_size"},
        {"not JSON", "{", "tree_json"},
        {"an array", "[]", "tree_json"},
        {"empty object", "{}", "call_stacks"},
        {"no stacks", R"({"other":1})", "call_stacks"},
        {"no stack in the list", R"({"callStacks":[]})", "call_stacks"},
        {"a stack that is no object", R"({"callStacks":[1]})", "call_stacks"},
        {"128 stacks", stacksTree(128), std::nullopt},
        {"129 stacks", stacksTree(129), "call_stacks"},
        {"10,000 frames", flatTree(10'000), std::nullopt},
        {"10,001 frames", flatTree(10'001), "frame_limit"},
        {"depth 64", chainTree(64), std::nullopt},
        {"depth 65", chainTree(65), "frame_limit"},
        {"only stacks without roots", treeOf(json::array({json::object(), stackOf(json::array())})), "no_root_frames"},
        {"roots that are no list", treeOf(json::array({stackOf(json("x"))})), "root_frames"},
        {"no attribution", treeOf(json::array({{{"callStackRootFrames", json::array({frame()})}}})), "thread_attributed"},
        {"name of 128", flatTree(1, std::string(128, 'n')), std::nullopt},
        {"name of 129", flatTree(1, std::string(129, 'n')), "binary_name"},
        {"name starting with a dot", flatTree(1, ".hidden"), "binary_name"},
        {"name starting with a blank", flatTree(1, " x"), "binary_name"},
    };
    for (const auto& c : cases) EXPECT_EQ(treeFailure(c.tree), c.error) << c.name;
}

TEST(CrashNormalization, FramesAndOffsets) {
    const struct {
        json offset;
        std::optional<std::string> text;
    } offsets[] = {
        {4096, "4096"},
        {"0X1F", "0X1F"},
        {"0x00ff", "0x00ff"},
        {"18446744073709551615", "18446744073709551615"},
        {"18446744073709551616", std::nullopt},
        {"0x1ffffffffffffffff", std::nullopt},
        {-1, std::nullopt},
        {2.5, std::nullopt},
        {true, std::nullopt},
        {"12a", std::nullopt},
    };
    for (const auto& c : offsets) {
        const auto tree = treeOf(json::array({stackOf(json::array({frame("x", c.offset)}))}));
        if (c.text) {
            const auto out = normalizeCallStackTree(tree);
            EXPECT_EQ(out["call_stacks"][0]["call_stack_root_frames"][0]["offset"], *c.text) << c.offset;
        } else {
            EXPECT_EQ(treeFailure(tree), "binary_offset") << c.offset;
        }
    }

    auto f = frame();
    f["binaryUUID"] = "1F2E3D4C-5B6A-4978-8695-A4B3C2D1E0F9";
    f["address"] = "nope";
    f["sampleCount"] = 2.5;
    f["subFrames"] = json::array();
    auto out = normalizeCallStackTree(treeOf(json::array({stackOf(json::array({f}))})))["call_stacks"][0];
    const auto& root = out["call_stack_root_frames"][0];
    EXPECT_EQ(root["binary_uuid"], "1f2e3d4c-5b6a-4978-8695-a4b3c2d1e0f9");
    EXPECT_FALSE(root.contains("address"));
    EXPECT_FALSE(root.contains("sample_count"));
    EXPECT_EQ(root["sub_frames"], json::array());
    f["subFrames"] = "text";
    f["sampleCount"] = true;
    out = normalizeCallStackTree(treeOf(json::array({stackOf(json::array({f}))})))["call_stacks"][0];
    EXPECT_FALSE(out["call_stack_root_frames"][0].contains("sub_frames"));
    EXPECT_FALSE(out["call_stack_root_frames"][0].contains("sample_count"));

    f["binaryUUID"] = "not-a-uuid";
    EXPECT_EQ(treeFailure(treeOf(json::array({stackOf(json::array({f}))}))), "binary_uuid");
}

TEST(CrashNormalization, Payloads) {
    auto d = crash(flatTree(1));
    d.numbers["exception_type"] = 1;
    d.numbers["exception_code"] = 9'007'199'254'740'992.0;
    d.numbers["signal"] = 11;
    d.labels = {{"os_version", "6.1.0-18-amd64"}, {"device_type", "ThinkPad X1 (Gen 9)"}, {"architecture", "x86_64/v3"}};
    d.appVersion = std::string(65, '1');
    d.buildNumber = "200";
    const auto report = buildCrashReport(d, {"2.0", "200"}, 2000, [] { return std::string("id"); });
    const auto payload = json::parse(report.payloadJSON);
    EXPECT_EQ(payload["exception_type"], 1);
    EXPECT_FALSE(payload.contains("exception_code"));
    EXPECT_EQ(payload["signal"], 11);
    EXPECT_EQ(payload["metadata"], (json{{"os_version", "6.1.0-18-amd64"}, {"device_type", "ThinkPad X1 (Gen 9)"}}));
    EXPECT_FALSE(payload.contains("hang_duration_ms"));
    EXPECT_FALSE(report.appVersion);
    EXPECT_EQ(report.buildNumber, "200");
    EXPECT_EQ(report.digest, welkorHexString(report.payloadJSON));
    EXPECT_EQ(report.platform, "linux");
    EXPECT_EQ(report.receivedAt, 2000);
    // Keys sorted.
    EXPECT_LT(report.payloadJSON.find("\"call_stack_tree\""), report.payloadJSON.find("\"exception_type\""));

    auto hang = crash(flatTree(1));
    hang.kind = "hang";
    hang.hangDurationMilliseconds = 1500.5;
    const auto hangPayload = json::parse(normalizedPayload(hang));
    EXPECT_EQ(hangPayload["hang_duration_ms"], 1500.5);
    EXPECT_FALSE(hangPayload.contains("signal"));
    hang.hangDurationMilliseconds = -1;
    EXPECT_FALSE(json::parse(normalizedPayload(hang)).contains("hang_duration_ms"));

    auto other = crash(flatTree(1));
    other.kind = "cpu";
    EXPECT_EQ(failure([&] { (void)normalizedPayload(other); }), "kind");
}

TEST(CrashNormalization, PayloadSizeLimit) {
    // Identical frames add the same bytes each; the first two frames' names take up the rest.
    const auto sizeWith = [](std::size_t frames, std::size_t extra) {
        auto roots = json::array();
        for (std::size_t i = 0; i < frames; ++i) {
            std::size_t length = 1;
            if (i == 0) length += std::min<std::size_t>(extra, 127);
            if (i == 1) length += extra - std::min<std::size_t>(extra, 127);
            roots.push_back(frame(std::string(length, 'n')));
        }
        return normalizedPayload(crash(treeOf(json::array({stackOf(std::move(roots))})))).size();
    };
    const auto one = sizeWith(1, 0);
    const auto perFrame = sizeWith(2, 0) - one;
    const std::size_t frames = (524'288 - one) / perFrame + 1;
    const std::size_t gap = 524'288 - sizeWith(frames, 0);
    ASSERT_LE(gap, 254u);
    EXPECT_EQ(sizeWith(frames, gap), 524'288u);
    EXPECT_EQ(failure([&] { (void)sizeWith(frames, gap + 1); }), "payload_size");
}

TEST(CrashNormalization, TheBenchmarkTreeIsTwoMebibytesOfTenThousandFrames) {
    const auto tree = twoMebibyteTree();
    EXPECT_EQ(tree.size(), 2'097'152u);
    EXPECT_NO_THROW((void)normalizeCallStackTree(tree));
}
