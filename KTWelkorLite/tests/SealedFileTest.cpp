#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "KTWelkorLite/SealedFile.hpp"
#include "OrbenvaileEngine/platform/TempFolder.hpp"
#include "orbenvaile/testing/FakeSecretStore.hpp"

using namespace KTWelkorLite;
using OrbenvaileEngine::platform::TempFolder;

namespace {

std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void writeAll(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

SealedFileError::Kind refusal(const SealedFile& file) {
    try {
        file.load();
    } catch (const SealedFileError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "opened";
    return SealedFileError::Kind::io;
}

}  // namespace

TEST(SealedFile, RoundTripModesAndKeyKeptInTheStore) {
    TempFolder temp("sealed");
    orbenvaile::testing::FakeSecretStore store;
    const auto key = SealedFile::keyFromStore(store, "crash-queue-key-v1");
    EXPECT_EQ(key.size(), 32u);
    EXPECT_EQ(SealedFile::keyFromStore(store, "crash-queue-key-v1"), key);

    SealedFile file(temp.path() / "WelkorLite" / "scope" / "crashes-v1.sealed", key, 1000, 1100);
    EXPECT_EQ(file.load(), std::nullopt);
    file.save(R"({"enabled":true})");
    EXPECT_EQ(file.load(), R"({"enabled":true})");
    const auto sealed = readAll(file.file());
    EXPECT_EQ(sealed.size(), 12 + 16 + 16u);
    EXPECT_EQ(sealed.find("enabled"), std::string::npos);
    file.save("");
    EXPECT_EQ(file.load(), "");

    struct stat st {};
    ASSERT_EQ(::stat(file.file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(file.file().parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    EXPECT_THROW(file.save(std::string(1001, 'x')), SealedFileError);
    EXPECT_EQ(file.load(), "");
}

TEST(SealedFile, RefusesShortDamagedForeignAndOversizedFilesLeavingThemInPlace) {
    TempFolder temp("sealed");
    orbenvaile::testing::FakeSecretStore store;
    const auto key = SealedFile::keyFromStore(store, "k");
    const auto other = SealedFile::keyFromStore(store, "other");
    SealedFile file(temp.path() / "s", key, 1000, 100);
    file.save("payload");
    const auto good = readAll(file.file());

    auto flipped = good;
    flipped[20] = static_cast<char>(flipped[20] ^ 1);
    const struct {
        std::string bytes;
        std::vector<std::uint8_t> key;
        SealedFileError::Kind kind;
    } cases[] = {
        {good.substr(0, 27), key, SealedFileError::Kind::notSealed},
        {flipped, key, SealedFileError::Kind::notSealed},
        {good, other, SealedFileError::Kind::notSealed},
        {std::string(101, 'x'), key, SealedFileError::Kind::tooLarge},
    };
    for (const auto& c : cases) {
        writeAll(file.file(), c.bytes);
        SealedFile reader(file.file(), c.key, 1000, 100);
        EXPECT_EQ(refusal(reader), c.kind);
        EXPECT_EQ(readAll(file.file()), c.bytes) << "file unchanged";
    }
}

TEST(SealedFile, DamagedOrUnreachableKeyIsAFailure) {
    orbenvaile::testing::FakeSecretStore store;
    store.put("k", orbenvaile::testing::FakeSecretStore::bytes("short"));
    EXPECT_THROW(SealedFile::keyFromStore(store, "k"), SealedFileError);
    EXPECT_EQ(store.peek("k"), orbenvaile::testing::FakeSecretStore::bytes("short"));
    store.failLoads = true;
    EXPECT_THROW(SealedFile::keyFromStore(store, "k2"), SealedFileError);
}
