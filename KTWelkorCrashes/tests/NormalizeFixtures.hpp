// Call-stack trees of chosen shapes and sizes, as the system would describe them.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace crashtest {

inline nlohmann::json frame(const std::string& name = "orbenvaile", nlohmann::json offset = 4096) {
    return {{"binaryUUID", "1F2E3D4C-5B6A-4978-8695-A4B3C2D1E0F9"},
            {"binaryName", name},
            {"offsetIntoBinaryTextSegment", std::move(offset)},
            {"address", 140'000'000},
            {"sampleCount", 1}};
}

inline nlohmann::json stackOf(nlohmann::json roots, bool attributed = true) {
    return {{"threadAttributed", attributed}, {"callStackRootFrames", std::move(roots)}};
}

inline std::string treeOf(nlohmann::json stacks) { return nlohmann::json{{"callStacks", std::move(stacks)}}.dump(); }

// One stack of `count` root frames.
inline std::string flatTree(std::size_t count, const std::string& name = "orbenvaile") {
    auto roots = nlohmann::json::array();
    for (std::size_t i = 0; i < count; ++i) roots.push_back(frame(name));
    return treeOf(nlohmann::json::array({stackOf(std::move(roots))}));
}

// `count` stacks of one frame each.
inline std::string stacksTree(std::size_t count) {
    auto stacks = nlohmann::json::array();
    for (std::size_t i = 0; i < count; ++i) stacks.push_back(stackOf(nlohmann::json::array({frame()})));
    return treeOf(std::move(stacks));
}

// One chain of `depth` nested frames.
inline std::string chainTree(std::size_t depth) {
    nlohmann::json chain;
    for (std::size_t i = 0; i < depth; ++i) {
        auto f = frame();
        if (!chain.is_null()) f["subFrames"] = nlohmann::json::array({std::move(chain)});
        chain = std::move(f);
    }
    return treeOf(nlohmann::json::array({stackOf(nlohmann::json::array({std::move(chain)}))}));
}

// A valid tree of exactly `bytes` bytes (blanks after the document).
inline std::string treeOfSize(std::size_t bytes) {
    auto tree = flatTree(1);
    tree.resize(bytes, ' ');
    return tree;
}

// 10,000 frames in eight stacks of 250 chains of five nested frames, names of `nameLength`.
inline std::string tenThousandFrameTree(std::size_t nameLength) {
    auto stacks = nlohmann::json::array();
    for (int s = 0; s < 8; ++s) {
        auto roots = nlohmann::json::array();
        for (int r = 0; r < 250; ++r) {
            nlohmann::json chain;
            for (int d = 0; d < 5; ++d) {
                auto f = frame(std::string(nameLength, 'b'), "0x" + std::string(12, 'A'));
                if (!chain.is_null()) f["subFrames"] = nlohmann::json::array({std::move(chain)});
                chain = std::move(f);
            }
            roots.push_back(std::move(chain));
        }
        stacks.push_back(stackOf(std::move(roots)));
    }
    return treeOf(std::move(stacks));
}

// Those 10,000 frames with names as long as fits in 2 MiB, padded to exactly 2 MiB.
inline std::string twoMebibyteTree() {
    const auto base = tenThousandFrameTree(1).size();
    auto tree = tenThousandFrameTree(1 + (2'097'152 - base) / 10'000);
    tree.resize(2'097'152, ' ');
    return tree;
}

}  // namespace crashtest
