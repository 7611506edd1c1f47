// The validity rule's first failing test, and what a client sees.
#include "archive/validity.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "archive/client_view.h"
#include "tests/support/test_support.h"

namespace {

using archive::IndexEntry;
using archive::InvalidField;
using testing_support::archiveBytes;
using testing_support::Bytes;
using testing_support::TempDir;
using testing_support::writeFile;

// Which test fails first when several would: the order check and list
// report is file id, block, offset, size.
TEST(Validity, NamesTheFirstTestThatFails) {
    constexpr std::int64_t kLength = 100;
    struct Case {
        const char* name;
        IndexEntry e;
        std::optional<InvalidField> first;
    };
    const Case cases[] = {
        {"valid", {4, 7, 99, 1, 0}, std::nullopt},
        {"valid, running past the end", {30, 268435454, 0, 5000, -1}, std::nullopt},
        {"every field bad", {17, -1, 100, 0, 0}, InvalidField::FileId},
        {"block, offset and size bad", {31, 268435455, -1, -1, 0}, InvalidField::Block},
        {"offset and size bad", {0, 0, kLength, 0, 0}, InvalidField::Offset},
        {"negative offset", {0, 0, -1, 1, 0}, InvalidField::Offset},
        {"size only", {16, 0, 4, 0, 0}, InvalidField::Size},
        {"negative size", {16, 0, 4, -3, 0}, InvalidField::Size},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(archive::firstInvalidField(c.e, kLength), c.first);
        EXPECT_EQ(archive::isValid(c.e, kLength), !c.first.has_value());
    }
}

// For each (file, block) the valid record at the highest index position;
// invalid records are passed over, even when they come later.
TEST(ClientView, TheLastValidRecordOfEachBlock) {
    const std::vector<IndexEntry> records = {
        {4, 1, 0, 1, 0},     // 0: replaced by 2
        {30, 0, 0, 1, 0},    // 1
        {4, 1, 0, 2, 0},     // 2: the one a client uses
        {4, 1, 0, 0, 0},     // 3: invalid (size 0), ignored
        {17, 5, 0, 1, 0},    // 4: unknown file id, ignored
        {0, 9, 9999, 1, 0},  // 5: offset past the end, ignored
        {0, 8, 0, 1, 0},     // 6
    };
    TempDir dir;
    writeFile(dir / "a.mul", archiveBytes(records, Bytes(8, 1)));
    archive::BlockArchive a;
    ASSERT_TRUE(a.load(dir / "a.mul").ok());
    const std::map<archive::BlockId, std::int32_t> expected = {
        {{0, 8}, 6}, {{4, 1}, 2}, {{30, 0}, 1}};
    EXPECT_EQ(archive::clientView(a), expected);

    archive::BlockArchive empty;
    EXPECT_TRUE(archive::clientView(empty).empty());
}

}  // namespace
