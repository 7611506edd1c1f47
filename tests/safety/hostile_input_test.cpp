// Crafted archives: huge and negative counts, counts beyond the file,
// truncated indexes, offsets and sizes at every boundary, overlapping
// blocks, blocks past the end, nine-digit block numbers, identical
// duplicates. Loading, the validity rule, the repair, the merge (each
// archive as the existing one and as the patch) and the dump take every one
// of them without crashing, hanging or asking for more memory than the file
// justifies, and what they write loads again.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <fstream>
#include <sstream>

#include "repair/dump_report.h"
#include "tests/safety/safety_support.h"

namespace {

namespace fs = std::filesystem;
using merge::MergeOperation;
using repair::RepairOperation;
using safety::Bytes;
using testing_support::archiveBytes;
using testing_support::archiveWithBlocks;
using testing_support::int32Bytes;
using safety::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

constexpr std::int32_t kMax = INT32_MAX;
constexpr std::int32_t kMin = INT32_MIN;

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One record at the given offset and size, behind it the data; the file
// is 4 + 20 + data.size() = 24 + data.size() bytes long.
Bytes oneRecord(std::int32_t offset, std::int32_t size, std::size_t dataBytes = 16) {
    return archiveBytes({{2, 7, offset, size, 0}}, Bytes(dataBytes, 0xAB));
}

struct Hostile {
    const char* name;
    Bytes bytes;
};

std::vector<Hostile> hostileArchives() {
    const Bytes abc = {'a', 'b', 'c'};
    std::vector<archive::IndexEntry> many;
    for (int i = 0; i < 50000; ++i) many.push_back({i % 32, i, 4 + 20 * 50000, 1, i});
    return {
        {"empty file", {}},
        {"three bytes", {1, 0, 0}},
        {"count INT32_MAX in a 4-byte file", int32Bytes(kMax)},
        {"count INT32_MAX with one record", concat(int32Bytes(kMax), Bytes(20, 1))},
        {"count 2^26, a count that overflows 32 bits when multiplied by 20", int32Bytes(1 << 26)},
        {"count -1", int32Bytes(-1)},
        {"count INT32_MIN", int32Bytes(kMin)},
        {"count one larger than the records", concat(int32Bytes(3), Bytes(40, 2))},
        {"truncated record", concat(int32Bytes(1), Bytes(19, 2))},
        {"count 0 and data", concat(int32Bytes(0), Bytes(100, 3))},
        {"offset 0", oneRecord(0, 4)},
        {"offset -1", oneRecord(-1, 4)},
        {"offset INT32_MIN", oneRecord(kMin, 4)},
        {"offset at the file length", oneRecord(40, 4)},
        {"offset one before the file length", oneRecord(39, 1)},
        {"offset INT32_MAX", oneRecord(kMax, 4)},
        {"size 0", oneRecord(24, 0)},
        {"size -1", oneRecord(24, -1)},
        {"size INT32_MIN", oneRecord(24, kMin)},
        {"size INT32_MAX", oneRecord(24, kMax)},
        {"size INT32_MAX at offset INT32_MAX - 1", oneRecord(kMax - 1, kMax)},
        {"size the file length", oneRecord(0, 40)},
        {"block running 1000 bytes past the end", oneRecord(30, 1010)},
        {"two blocks beyond 2 GiB together",
         archiveBytes({{2, 1, 44, kMax / 2 + 10, 0}, {2, 2, 44, kMax / 2 + 10, 0}}, Bytes(8, 1))},
        {"overlapping blocks", archiveBytes({{2, 1, 44, 8, 0}, {2, 2, 46, 8, 0}, {2, 3, 44, 12, 0}}, Bytes(12, 4))},
        {"nine-digit block numbers",
         archiveWithBlocks({{2, 268435454, abc}, {2, 100000000, abc}, {2, 99999999, abc}, {2, 268435455, abc},
                            {2, kMax, abc}, {2, -1, abc}})},
        {"identical duplicates", archiveWithBlocks({{2, 7, abc, 1}, {2, 7, abc, 1}, {2, 7, abc, 1}})},
        {"unknown and edge file identifiers",
         archiveWithBlocks({{-1, 0, abc}, {17, 0, abc}, {29, 0, abc}, {30, 0, abc}, {31, 0, abc}, {32, 0, abc},
                            {kMax, 0, abc}, {kMin, 0, abc}, {16, 0, abc}})},
        {"50,000 records on one byte", archiveBytes(many, Bytes(1, 9))},
    };
}

// Peak virtual memory of the process so far, in bytes.
std::int64_t peakVirtualMemory() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmPeak:", 0) == 0) return std::stoll(line.substr(7)) * 1024;
    }
    return 0;
}

bool loads(const fs::path& p) {
    archive::BlockArchive a;
    return a.load(p).ok();
}

void exercise(const Hostile& h) {
    TempDir dir;
    const fs::path path = dir / "hostile.mul";
    writeFile(path, h.bytes);

    // Load and every query.
    archive::BlockArchive a;
    const bool loaded = a.load(path).ok();
    if (loaded) {
        EXPECT_LE(4 + 20 * static_cast<std::int64_t>(a.recordCount()), static_cast<std::int64_t>(h.bytes.size()));
    } else {
        EXPECT_EQ(a.recordCount(), 0);
        EXPECT_EQ(a.entryAt(0), nullptr);
    }
    std::int32_t valid = 0;
    for (std::int32_t i = -1; i <= a.recordCount(); ++i) valid += a.isValidEntry(i) ? 1 : 0;
    for (std::int32_t id = -1; id <= 32; ++id) (void)a.blocksOfFile(id);

    // The dump.
    std::ostringstream report;
    EXPECT_TRUE(repair::writeReport("hostile.mul", a, report));
    const std::string text = report.str();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 30 + a.recordCount());
    a.clear();

    // The repair, as the window runs it (a file that does not load leaves
    // the window with nothing opened).
    {
        safety::RepairWindow w;
        w.openFile(path);
        const RepairOperation::Outcome outcome = w.repair().outcome;
        if (!loaded) {
            EXPECT_EQ(outcome, RepairOperation::Outcome::NothingLoaded);
        } else if (outcome == RepairOperation::Outcome::Repaired) {
            EXPECT_EQ(readFile(dir / "hostile.mul.bak"), h.bytes);
            ASSERT_EQ(w.openedPath(), path);
            EXPECT_EQ(w.archive().recordCount(), valid);
            for (std::int32_t i = 0; i < w.archive().recordCount(); ++i) EXPECT_TRUE(w.archive().isValidEntry(i));
        } else {
            // Only an archive too long for 32-bit offsets is refused.
            EXPECT_EQ(outcome, RepairOperation::Outcome::RebuildFailed);
            EXPECT_EQ(readFile(path), h.bytes);
        }
        EXPECT_EQ(loads(path), loaded);
        EXPECT_FALSE(testing_support::fileExists(dir / "hostile.mulX"));
    }

    // The merge, the archive as the existing one and as the patch, and the
    // patch-only build.
    const Bytes plain = archiveWithBlocks({{2, 7, {'p', 'q'}}, {3, 1, {'r'}}});
    const std::pair<Bytes, std::optional<Bytes>> roles[] = {
        {h.bytes, plain}, {plain, h.bytes}, {h.bytes, std::nullopt}};
    for (const auto& [patch, verdata] : roles) {
        TempDir game;
        writeFile(game / "patchdata.mul", patch);
        if (verdata) writeFile(game / "verdata.mul", *verdata);
        safety::PatcherWindow w(game.path());
        const MergeOperation::Outcome outcome = w.patchPressed();
        if (outcome == MergeOperation::Outcome::Patched) {
            EXPECT_TRUE(loads(game / "verdata.mul"));
        } else {
            EXPECT_EQ(w.messages.messages, std::vector<std::string>{"error: Verdata patching failed!"});
        }
        EXPECT_FALSE(testing_support::fileExists(game / "verdata.mulX"));
        EXPECT_EQ(readFile(game / "patchdata.mul"), patch);
        if (w.hasVerdata && outcome != MergeOperation::Outcome::Patched) {
            EXPECT_EQ(readFile(game / "verdata.mul"), *verdata);
        }
    }
}

TEST(HostileInput, NoCrashNoHangNoOversizedAllocation) {
    for (const Hostile& h : hostileArchives()) {
        SCOPED_TRACE(h.name);
        const std::int64_t peakBefore = peakVirtualMemory();
        const auto start = std::chrono::steady_clock::now();
        exercise(h);
        const auto seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The writer's copy buffer and the report's chunk are fixed; beyond
        // them, memory follows the file's size.
        const std::int64_t grown = peakVirtualMemory() - peakBefore;
        EXPECT_LE(grown, (std::int64_t{64} << 20) + 200 * static_cast<std::int64_t>(h.bytes.size()))
            << "peak virtual memory grew by " << grown << " bytes";
        EXPECT_LT(seconds, 20.0);
    }
}

}  // namespace
