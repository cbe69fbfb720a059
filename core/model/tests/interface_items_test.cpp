#include "orbenvaile/model/interface_items.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <unistd.h>

namespace orbenvaile::model {
namespace {

namespace fs = std::filesystem;

TEST(InterfaceItems, ContractAndOneChecksumPerItem) {
    EXPECT_EQ(kContractVersion, 30u);
    std::set<std::string_view> entries;
    const std::regex form("orbenvaile_client_checksum_(func|constructor_[a-z]+|method_[a-z]+)_[a-z][a-z0-9_]*");
    for (const auto& item : kInterfaceItems) {
        EXPECT_TRUE(entries.insert(item.entry).second) << item.entry;
        EXPECT_TRUE(std::regex_match(std::string(item.entry), form)) << item.entry;
    }
    EXPECT_TRUE(entries.count("orbenvaile_client_checksum_func_parse_link"));
    EXPECT_TRUE(entries.count("orbenvaile_client_checksum_method_callmachine_events"));
    EXPECT_TRUE(entries.count("orbenvaile_client_checksum_constructor_callmachine_incoming"));
    // Six constructors, the methods of the four objects and five callback interfaces, 18 functions.
    EXPECT_EQ(kInterfaceItems.size(), 157u);
    std::size_t account_methods = 0;
    for (const auto& item : kInterfaceItems)
        if (item.entry.starts_with("orbenvaile_client_checksum_method_accountengine_")) ++account_methods;
    EXPECT_EQ(account_methods, 36u);
}

const fs::path generator = fs::path(ORBENVAILE_INTERFACE_DIR) / "generate.py";

// Runs the generator on a declaration text and reads back the checksum of every item.
std::map<std::string, std::string> checksums_of(const std::string& declaration, const fs::path& dir) {
    fs::create_directories(dir);
    std::ofstream(dir / "test.interface") << declaration;
    const std::string command = "python3 '" + generator.string() + "' core '" + (dir / "test.interface").string() +
                                "' '" + (dir / "out").string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream header(dir / "out" / "include" / "orbenvaile" / "model" / "interface_items.hpp");
    std::stringstream text;
    text << header.rdbuf();
    std::map<std::string, std::string> out;
    const std::string s = text.str();
    const std::regex row("InterfaceItem\\{\"([a-z_]+)\", ([0-9]+)\\}");
    for (std::sregex_iterator it(s.begin(), s.end(), row), end; it != end; ++it) out[(*it)[1]] = (*it)[2];
    return out;
}

TEST(InterfaceItems, ChecksumFollowsTheCarriedTypes) {
    const fs::path dir = fs::temp_directory_path() / ("interface-items-" + std::to_string(::getpid()));
    const std::string head = "record Pair\n    a: u32\n";
    const std::string tail =
        "record Other\n    x: String\n"
        "contract 30\nobject Thing\n"
        "func takes_pair(p: Pair) -> bool\n"
        "func takes_other(o: Option<Other>)\n"
        "method Thing.gives_pairs() -> Vec<Pair>\n";
    const auto before = checksums_of(head + "    b: u32\n" + tail, dir / "a");
    const auto same = checksums_of(head + "    b: u32\n" + tail, dir / "b");
    const auto changed = checksums_of(head + "    b: i64\n" + tail, dir / "c");
    fs::remove_all(dir);
    ASSERT_EQ(before.size(), 3u);
    EXPECT_EQ(before, same);
    EXPECT_NE(before.at("orbenvaile_client_checksum_func_takes_pair"),
              changed.at("orbenvaile_client_checksum_func_takes_pair"));
    EXPECT_NE(before.at("orbenvaile_client_checksum_method_thing_gives_pairs"),
              changed.at("orbenvaile_client_checksum_method_thing_gives_pairs"));
    EXPECT_EQ(before.at("orbenvaile_client_checksum_func_takes_other"),
              changed.at("orbenvaile_client_checksum_func_takes_other"));
}

TEST(InterfaceItems, AnAwaitedMethodIsAnotherItem) {
    const fs::path dir = fs::temp_directory_path() / ("interface-awaited-" + std::to_string(::getpid()));
    const std::string head = "contract 30\nobject Thing\n";
    const auto plain = checksums_of(head + "method Thing.fetch(id: String) -> u32\n", dir / "a");
    const auto awaited = checksums_of(head + "awaited method Thing.fetch(id: String) -> u32\n", dir / "b");
    ASSERT_EQ(plain.size(), 1u);
    ASSERT_EQ(awaited.size(), 1u);
    EXPECT_NE(plain.at("orbenvaile_client_checksum_method_thing_fetch"),
              awaited.at("orbenvaile_client_checksum_method_thing_fetch"));
    // Only a method is awaited.
    std::ofstream(dir / "bad.interface") << head << "awaited func fetch(id: String) -> u32\n";
    const std::string command = "python3 '" + generator.string() + "' core '" + (dir / "bad.interface").string() + "' '" +
                                (dir / "bad").string() + "' 2>/dev/null";
    EXPECT_NE(std::system(command.c_str()), 0);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace orbenvaile::model
