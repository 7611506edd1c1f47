/*
 * Checks the text repair::writeReport produces for a block archive, and how DumpReport wraps it:
 * asking for a save path, writing the file, returning an outcome and a message. The expected text
 * is assembled here by plain string padding, so the report is compared with a second, simpler
 * formatting of the same values. The WriteReport tests load an archive from a temporary directory,
 * then either compare the output or make it fail part way. The DumpReport tests take reportOf as
 * the measure for the contents and look at outcomes, messages and the files on disk afterwards.
 */
#include "repair/dump_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <optional>
#include <random>
#include <stdexcept>
#include <sstream>
#include <string>
#include <vector>

#include "archive/block_archive.h"
#include "repair/opened_archive.h"
#include "repair/repair_operation.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using archive::IndexEntry;
using repair::DumpReport;
using testing_support::archiveBytes;
using testing_support::Bytes;
using testing_support::fileExists;
using testing_support::int32Bytes;
using testing_support::readFile;
using testing_support::RecordingMessages;
using testing_support::TempDir;
using testing_support::writeFile;

using Strings = std::vector<std::string>;

// Pads with spaces on the left. Text longer than width comes back whole: the comparison keeps the
// unsigned subtraction from wrapping round, so 13 characters in a width of 12 get no spaces
// instead of a huge number of them.
std::string right(const std::string& s, std::size_t width) {
    return std::string(width > s.size() ? width - s.size() : 0, ' ') + s;
}

// The order is that of the counter slots, which is not quite that of the file identifiers: 0 to 16
// stand at their own index, but 30 and 31 take slots 17 and 18. Both tables of the report take
// their names from here.
const char* const kNames[19] = {"map0.mul",     "staidx0.mul", "statics0.mul", "artidx.mul",
                                "art.mul",      "anim.idx",    "anim.mul",     "soundidx.mul",
                                "sound.mul",    "texidx.mul",  "texmaps.mul",  "gumpidx.mul",
                                "gumpart.mul",  "multi.idx",   "multi.mul",    "skills.idx",
                                "skills.mul",   "tiledata.mul", "animdata.mul"};

// The expected report, line by line, joined with CR LF.
std::string expectedReport(const std::string& path, int records, const std::vector<int>& perFile,
                           const Strings& recordLines) {
    // Without records the text has 30 lines: these 5, the 19 file rows and 6 around the record
    // table.
    Strings lines = {"File:     " + path, "Records:  " + std::to_string(records), "",
                     "        File         Blocks", std::string(27, '-')};
    // A file without records still gets its row, with a count of 0. The indexing is unchecked, so
    // perFile must hold at least 19 entries. A row is 12 + 15 = 27 characters, the width of the
    // dashed rule.
    for (int slot = 0; slot < 19; ++slot)
        lines.push_back(right(kNames[slot], 12) +
                        right(std::to_string(perFile[static_cast<std::size_t>(slot)]), 15));
    lines.push_back(std::string(27, '-'));
    lines.push_back("");
    lines.push_back("        File          Block         Offset           Size          Extra    E");
    lines.push_back(std::string(77, '-'));
    lines.insert(lines.end(), recordLines.begin(), recordLines.end());
    lines.push_back(std::string(77, '-'));
    lines.push_back("Note: E - Invalid block");
    std::string text;
    // The last line ends in CR LF as well, so the text has exactly as many line ends as lines.
    for (const auto& l : lines) text += l + "\r\n";
    return text;
}

// The columns add up to 12 + 4 * 15 + 4 + 1 = 77 characters, the width of the second rule. A valid
// record has a space as its flag, so its line keeps trailing blanks; an unrecognised file is
// passed as an empty name and leaves 12 spaces.
std::string recordLine(const std::string& name, std::int64_t block, std::int64_t offset,
                       std::int64_t size, std::int64_t extra, char flag) {
    return right(name, 12) + right(std::to_string(block), 15) + right(std::to_string(offset), 15) +
           right(std::to_string(size), 15) + right(std::to_string(extra), 15) + "    " + flag;
}

// For reports too long for a readable difference: the first line that
// differs, by number.
void expectSameLines(const std::string& actual, const std::string& expected) {
    std::size_t a = 0, e = 0;
    for (int line = 1; a < actual.size() || e < expected.size(); ++line) {
        // A last line without a line end makes find return npos, which min turns into the end of
        // the text.
        const std::size_t aEnd = std::min(actual.find('\n', a), actual.size());
        const std::size_t eEnd = std::min(expected.find('\n', e), expected.size());
        const std::string_view got(actual.data() + a, aEnd - a);
        const std::string_view want(expected.data() + e, eEnd - e);
        // The second condition catches texts that differ only in where they stop. For "x\n"
        // against "x\n\n" both second lines are empty, but only the first text is at its end. It
        // also keeps the positions in step: neither text can run past its end while the other goes
        // on, which would make the length above wrap round.
        if (got != want || (aEnd == actual.size()) != (eEnd == expected.size())) {
            ADD_FAILURE() << "line " << line << "\n  got:  \"" << got << "\"\n  want: \"" << want << '"';
            return;
        }
        // Steps over the line feed. After an unfinished last line this lands one past the end,
        // which the loop condition takes as finished.
        a = aEnd + 1;
        e = eEnd + 1;
    }
}

std::string asText(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Collects the whole report in memory. Each chunk is copied as it arrives, and returning true asks
// for the next one.
std::string reportOf(const std::string& pathText, const archive::BlockArchive& a) {
    std::string text;
    const bool ok = repair::writeReport(pathText, a, [&text](std::string_view chunk) {
        text += chunk;
        return true;
    });
    EXPECT_TRUE(ok);
    return text;
}

// Eight records of every kind; the file is 4 + 8 * 20 + 10 = 174 bytes long.
Bytes mixedArchive() {
    // The records start after the 4-byte count and take 20 bytes each, so the data begins at 164.
    // An offset of 44 therefore points into the index and still counts as valid, as does a size of
    // INT_MAX that reaches far beyond the end: only the offset is held against the file length.
    // Block 268435454 is the highest valid one, just below 0x0FFFFFFF.
    return archiveBytes(
        {
            {2, 7, 44, 100, -1},                         // valid
            {17, 1, 44, 1, 0},                           // unrecognised file
            {-1, 1, 44, 1, 0},                           // unrecognised file
            {40, 1, 44, 1, 0},                           // unrecognised file
            {4, 3, 44, 0, 0},                            // size 0
            {30, 268435454, 0, INT_MAX, INT_MIN},        // valid
            {31, 0, 174, 1, 5},                          // offset at the end of the file
            {2, 7, 44, 100, -1},                         // a duplicate, listed again
        },
        Bytes(10, 0xAA));
}

TEST(WriteReport, EveryKindOfRecord) {
    TempDir dir;
    writeFile(dir / "verdata.mul", mixedArchive());
    archive::BlockArchive a;
    ASSERT_TRUE(a.load(dir / "verdata.mul").ok());

    // The file counts include invalid records as long as the file is recognised: art.mul and
    // animdata.mul each show 1 though their only record is flagged E. The three unrecognised
    // records appear in no row, so the rows add up to 5 while the header says 8.
    const std::string expected = expectedReport(
        "C:\\Games\\verdata.mul", 8, {0, 0, 2, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1},
        {
            // The line of a valid record, spelt out.
            "statics0.mul              7             44            100             -1     ",
            recordLine("", 1, 44, 1, 0, 'E'),
            recordLine("", 1, 44, 1, 0, 'E'),
            recordLine("", 1, 44, 1, 0, 'E'),
            recordLine("art.mul", 3, 44, 0, 0, 'E'),
            recordLine("tiledata.mul", 268435454, 0, INT_MAX, INT_MIN, ' '),
            recordLine("animdata.mul", 0, 174, 1, 5, 'E'),
            recordLine("statics0.mul", 7, 44, 100, -1, ' '),
        });
    // The path given here differs from the one loaded, which shows that the report prints the text
    // it is handed.
    EXPECT_EQ(reportOf("C:\\Games\\verdata.mul", a), expected);
}

TEST(WriteReport, EmptyArchiveHasThirtyLines) {
    TempDir dir;
    writeFile(dir / "verdata.mul", int32Bytes(0));
    archive::BlockArchive a;
    ASSERT_TRUE(a.load(dir / "verdata.mul").ok());

    const std::string report = reportOf("/x/verdata.mul", a);

    EXPECT_EQ(report, expectedReport("/x/verdata.mul", 0, std::vector<int>(19, 0), {}));
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 30);
    EXPECT_EQ(std::count(report.begin(), report.end(), '\r'), 30);
}

// More than one chunk of output: the lines run on across the chunk borders.
TEST(WriteReport, LargeArchiveInSeveralChunks) {
    constexpr int kRecords = 30000;
    std::vector<IndexEntry> records;
    // The offset 600004 is the last byte of the file, as one data byte follows the index. It is
    // valid by the narrowest margin, so only the size and the file identifier decide the flag.
    for (int i = 0; i < kRecords; ++i) records.push_back({i % 20, i, 4 + 20 * kRecords, i % 3, -i});
    TempDir dir;
    writeFile(dir / "verdata.mul", archiveBytes(records, Bytes(1, 0)));
    archive::BlockArchive a;
    ASSERT_TRUE(a.load(dir / "verdata.mul").ok());

    std::vector<int> perFile(19, 0);
    Strings lines;
    for (int i = 0; i < kRecords; ++i) {
        const int file = i % 20;
        // Identifiers 17 to 19 are unrecognised, so slots 17 and 18 stay at 0 in this report.
        const bool known = file <= 16;
        if (known) ++perFile[static_cast<std::size_t>(file)];
        // A size of 0, at each third record, makes a record invalid even when its file is known.
        // Record 3 is listed as staidx-style row 3 with its name and an E, record 17 without a
        // name.
        lines.push_back(recordLine(known ? kNames[file] : "", i, 4 + 20 * kRecords, i % 3, -i,
                                   known && i % 3 > 0 ? ' ' : 'E'));
    }
    std::size_t chunks = 0;
    std::string report;
    ASSERT_TRUE(repair::writeReport("v", a, [&](std::string_view chunk) {
        ++chunks;
        report += chunk;
        return true;
    }));
    EXPECT_GT(chunks, 1u);
    EXPECT_EQ(report, expectedReport("v", kRecords, perFile, lines));
}

// Every length a number can have, of either sign, in every column of the
// record table, against the plain formatting of the same values.
TEST(WriteReport, NumbersOfEveryLengthInEveryColumn) {
    std::vector<std::int32_t> values = {0, INT_MAX, INT_MIN, INT_MIN + 1};
    // The power runs in 64 bits because 4 * p + 3 passes INT_MAX at the last step, as does p * 10
    // after it. The values around each power cover the change of length, such as 99, 100 and 101.
    for (std::int64_t p = 1; p <= 1000000000; p *= 10)
        for (const std::int64_t v : {p - 1, p, p + 1, 2 * p, 4 * p + 3})
            if (v <= INT_MAX) {
                values.push_back(static_cast<std::int32_t>(v));
                values.push_back(static_cast<std::int32_t>(-v));
            }
    const std::size_t n = values.size();
    std::vector<IndexEntry> records;
    Strings lines;
    // Each value in each column once, the others moving along the table.
    for (std::size_t i = 0; i < n; ++i) {
        // Each record takes four neighbouring values and the index wraps at the end. The first one
        // gets block 0, offset INT_MAX, size INT_MIN and extra INT_MIN + 1.
        const IndexEntry e{0, values[i], values[(i + 1) % n], values[(i + 2) % n],
                           values[(i + 3) % n]};
        records.push_back(e);
        // The file is 4 + 20 * n + 1 bytes long, so most of the larger offsets lie outside it and
        // the flag varies along with the numbers.
        const bool valid =
            e.block >= 0 && e.block < 0x0FFFFFFF && e.offset >= 0 && e.size > 0 &&
            e.offset < static_cast<std::int64_t>(4 + 20 * n + 1);
        lines.push_back(recordLine(kNames[0], e.block, e.offset, e.size, e.extra, valid ? ' ' : 'E'));
    }
    TempDir dir;
    writeFile(dir / "verdata.mul", archiveBytes(records, Bytes(1, 0)));
    archive::BlockArchive a;
    ASSERT_TRUE(a.load(dir / "verdata.mul").ok());

    std::vector<int> perFile(19, 0);
    // All records name file 0, so they all count there, valid or not.
    perFile[0] = static_cast<int>(n);
    EXPECT_EQ(reportOf("v", a), expectedReport("v", static_cast<int>(n), perFile, lines));
}

// Many values drawn at random, of every length and sign, in every column,
// and file identifiers in and around the recognised ones, against the
// plain formatting of the same values.
TEST(WriteReport, RandomRecordsAgainstPlainFormatting) {
    constexpr int kRecords = 50000;
    const std::vector<std::int32_t> fileIds = {-1, 0, 5, 16, 17, 29, 30, 31, 32, 33, 100, INT_MIN, INT_MAX};
    // The fixed seed makes each run draw the same records, so a failure can be repeated. The
    // braces below evaluate from left to right, which keeps the order of the draws fixed too.
    std::mt19937 random(16);
    auto anyValue = [&] {
        // A random length first, so that short numbers come up as often as long ones.
        const auto u = static_cast<std::uint32_t>(random());
        // Shifting by 0 to 31 bits sets the length: a shift of 28 leaves 0 to 15, while a shift of
        // 0 can leave the top bit set and give a negative number.
        return static_cast<std::int32_t>(u >> (random() % 32));
    };
    auto signedValue = [&] {
        const std::int32_t v = anyValue();
        // Negates in unsigned arithmetic, because negating INT_MIN as a signed number would
        // overflow.
        return random() % 2 ? v : static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(v));
    };
    std::vector<IndexEntry> records;
    // The remainder keeps offsets between -1999999 and 1999999. The file is 2000004 bytes long, so
    // here an offset is invalid only when it is negative.
    for (int i = 0; i < kRecords; ++i)
        records.push_back({fileIds[random() % fileIds.size()], signedValue(), anyValue() % 2000000,
                           signedValue(), signedValue()});
    TempDir dir;
    writeFile(dir / "verdata.mul", archiveBytes(records, Bytes(1000000, 0)));
    archive::BlockArchive a;
    ASSERT_TRUE(a.load(dir / "verdata.mul").ok());

    const std::int64_t length = 4 + 20 * kRecords + 1000000;
    std::vector<int> perFile(19, 0);
    Strings lines;
    for (const IndexEntry& e : records) {
        // A negative slot means an unrecognised file: no count, no name and always an E.
        const int slot = archive::counterSlot(e.file);
        if (slot >= 0) ++perFile[static_cast<std::size_t>(slot)];
        const bool valid = slot >= 0 && e.block >= 0 && e.block < 0x0FFFFFFF && e.offset >= 0 &&
                           e.offset < length && e.size > 0;
        lines.push_back(recordLine(slot >= 0 ? kNames[slot] : "", e.block, e.offset, e.size, e.extra,
                                   valid ? ' ' : 'E'));
    }
    expectSameLines(reportOf("v", a), expectedReport("v", kRecords, perFile, lines));
}

TEST(WriteReport, StopsWhenTheOutputFails) {
    TempDir dir;
    writeFile(dir / "verdata.mul", mixedArchive());
    archive::BlockArchive a;
    ASSERT_TRUE(a.load(dir / "verdata.mul").ok());
    int calls = 0;
    // Refusing the first chunk must end the writing at once, so the callback is not called again.
    EXPECT_FALSE(repair::writeReport("v", a, [&](std::string_view) {
        ++calls;
        return false;
    }));
    EXPECT_EQ(calls, 1);

    // The stream overload must give the same text as the callback one, and must report a stream
    // that is already bad as a failure.
    std::ostringstream good;
    EXPECT_TRUE(repair::writeReport("v", a, good));
    EXPECT_EQ(good.str(), reportOf("v", a));
    std::ostringstream bad;
    bad.setstate(std::ios::badbit);
    EXPECT_FALSE(repair::writeReport("v", a, bad));
}

// A report of several chunks whose output refuses (or throws at) one chunk:
// the chunks before it arrive whole and in order, none is offered after it,
// and the failure reaches the caller, even though the next chunk was
// already being formatted while that one was written.
TEST(WriteReport, StopsAtTheChunkTheOutputRefuses) {
    constexpr int kRecords = 60000;  // about 4.7 MB of report: five chunks
    std::vector<IndexEntry> records;
    for (int i = 0; i < kRecords; ++i) records.push_back({i % 20, i, 44, 1, -i});
    TempDir dir;
    writeFile(dir / "verdata.mul", archiveBytes(records, Bytes(1, 0)));
    archive::BlockArchive a;
    ASSERT_TRUE(a.load(dir / "verdata.mul").ok());
    const std::string whole = reportOf("v", a);

    struct Case {
        const char* name;
        std::size_t failingChunk;  // from 1
        bool throws;
    };
    // The cases rest on the report making at least five chunks. If the chunk size grew or the
    // records became fewer, the fifth call would not come and the last case would fail.
    for (const Case c : {Case{"first chunk refused", 1, false}, Case{"second refused", 2, false},
                         Case{"fourth refused", 4, false}, Case{"last refused", 5, false},
                         Case{"third throws", 3, true}}) {
        SCOPED_TRACE(c.name);
        std::size_t calls = 0;
        std::string received;
        auto run = [&] {
            return repair::writeReport("v", a, [&](std::string_view chunk) {
                // The refused chunk is counted but not added to received, so calls ends at
                // failingChunk while received holds the chunks before it.
                if (++calls == c.failingChunk) {
                    if (c.throws) throw std::runtime_error("disk gone");
                    return false;
                }
                received += chunk;
                return true;
            });
        };
        if (c.throws) {
            EXPECT_THROW((void)run(), std::runtime_error);
        } else {
            EXPECT_FALSE(run());
        }
        EXPECT_EQ(calls, c.failingChunk);
        // Comparing with the start of the whole report shows any chunk lost, repeated or out of
        // order. For the first case both sides are empty.
        EXPECT_EQ(received, whole.substr(0, received.size()));
        EXPECT_LT(received.size(), whole.size());
    }
}

// Stands in for the save dialog with a fixed answer, nullopt being a cancel. The call count lets a
// test show that the user was not asked at all.
class FixedChooser final : public repair::SavePathChooser {
public:
    explicit FixedChooser(std::optional<fs::path> answer) : answer_(std::move(answer)) {}
    std::optional<fs::path> chooseSavePath() override {
        ++calls;
        return answer_;
    }
    int calls = 0;

private:
    std::optional<fs::path> answer_;
};

// One press of Dump... as the window presents it: the result's message
// shown through messages.
DumpReport::Outcome press(DumpReport&& dump, RecordingMessages& messages) {
    const DumpReport::Result result = dump.run();
    archive::show(result.message, messages);
    return result.outcome;
}

// The order of the members matters: path is built from dir, and dir is destroyed last, after the
// archive loaded from it. The constructor body runs once all of them exist.
struct DumpFixture {
    DumpFixture() {
        writeFile(path, mixedArchive());
        EXPECT_TRUE(archive.load(path).ok());
    }
    TempDir dir;
    fs::path path = dir / "verdata.mul";
    archive::BlockArchive archive;
    RecordingMessages messages;
};

TEST(DumpReport, RefusesWhenNothingIsLoaded) {
    archive::BlockArchive empty;
    FixedChooser chooser(fs::path("report.txt"));
    RecordingMessages messages;
    EXPECT_EQ(press(DumpReport({}, empty, chooser), messages), DumpReport::Outcome::NothingLoaded);
    EXPECT_EQ(messages.messages, Strings{"error: No verdata loaded!"});
    // The refusal comes before the question, so nobody picks a path for a dump that cannot happen.
    EXPECT_EQ(chooser.calls, 0);
}

// Over the window's session: what it holds now. Once a reload has failed,
// nothing is opened and the dump refuses.
TEST(DumpReport, OverAnOpenedArchive) {
    TempDir dir;
    const fs::path path = dir / "verdata.mul";
    writeFile(path, mixedArchive());
    repair::OpenedArchive opened;
    ASSERT_TRUE(opened.open(path).ok());
    FixedChooser chooser(dir / "report.txt");
    RecordingMessages messages;

    EXPECT_EQ(press(DumpReport(opened, chooser), messages), DumpReport::Outcome::Dumped);
    EXPECT_EQ(asText(readFile(dir / "report.txt")), reportOf(repair::pathText(path), opened.archive()));

    opened.release();  // Windows lets no one change a file held open
    // Two bytes cannot hold even the 4-byte record count, so the reload fails.
    writeFile(path, Bytes{1, 2});
    ASSERT_FALSE(opened.reload().ok());
    messages.messages.clear();
    EXPECT_EQ(press(DumpReport(opened, chooser), messages), DumpReport::Outcome::NothingLoaded);
    EXPECT_EQ(messages.messages, Strings{"error: No verdata loaded!"});
    // Still one call, from the first dump: the second one refused without asking.
    EXPECT_EQ(chooser.calls, 1);
}

TEST(DumpReport, CancelledWritesNothing) {
    DumpFixture f;
    // An existing file shows that cancelling neither empties nor replaces anything.
    writeFile(f.dir / "verdata.txt", std::string("keep me"));
    FixedChooser chooser(std::nullopt);
    EXPECT_EQ(press(DumpReport(f.path, f.archive, chooser), f.messages),
              DumpReport::Outcome::Cancelled);
    EXPECT_TRUE(f.messages.messages.empty());
    EXPECT_EQ(asText(readFile(f.dir / "verdata.txt")), "keep me");
}

// An existing file, longer or shorter than the report, holds the report
// alone afterwards.
TEST(DumpReport, WritesTheReportAndReplacesAnExistingFile) {
    // The report is about 1,560 bytes plus the path. Over 5000 old bytes a write without
    // truncation would leave a tail of z characters, which the comparison below would show.
    for (const std::size_t before : {std::size_t{5000}, std::size_t{3}}) {
        SCOPED_TRACE(before);
        DumpFixture f;
        const fs::path report = f.dir / "report";  // no extension is added
        writeFile(report, std::string(before, 'z'));
        FixedChooser chooser(report);

        EXPECT_EQ(press(DumpReport(f.path, f.archive, chooser), f.messages),
                  DumpReport::Outcome::Dumped);

        EXPECT_EQ(f.messages.messages, Strings{"done: VERDATA SUCCESSFULLY DUMPED"});
        EXPECT_EQ(asText(readFile(report)), reportOf(repair::pathText(f.path), f.archive));
        // rfind with position 0 looks only at the start, so a result of 0 means the report begins
        // with this line.
        EXPECT_EQ(asText(readFile(report)).rfind("File:     " + f.path.string() + "\r\n", 0), 0u);
        EXPECT_EQ(readFile(f.path), mixedArchive());
    }
}

TEST(DumpReport, RefusesToWriteOverTheArchiveItself) {
    DumpFixture f;
    // The hard link is a second name for the same file, and the path with "." is another spelling
    // of it. Comparing path texts would miss both, and writing to either would destroy the
    // archive.
    fs::create_hard_link(f.path, f.dir / "linked.mul");
    for (const fs::path& chosen : {f.path, f.dir / "." / "verdata.mul", f.dir / "linked.mul"}) {
        SCOPED_TRACE(chosen.string());
        RecordingMessages messages;
        FixedChooser chooser(chosen);
        EXPECT_EQ(press(DumpReport(f.path, f.archive, chooser), messages),
                  DumpReport::Outcome::Failed);
        EXPECT_EQ(messages.messages, Strings{"error: Verdata dumping failed!"});
        EXPECT_EQ(readFile(f.path), mixedArchive());
    }
}

TEST(DumpReport, ReportThatCannotBeCreated) {
    DumpFixture f;
    FixedChooser chooser(f.dir / "missing folder" / "verdata.txt");
    EXPECT_EQ(press(DumpReport(f.path, f.archive, chooser), f.messages),
              DumpReport::Outcome::Failed);
    EXPECT_EQ(f.messages.messages, Strings{"error: Verdata dumping failed!"});
    // The dump must not create the folder on its own.
    EXPECT_FALSE(fileExists(f.dir / "missing folder"));

    // The result names the report and the cause, for callers without a window.
    const DumpReport::Result result = DumpReport(f.path, f.archive, chooser).run();
    EXPECT_EQ(result.status.code(), archive::StatusCode::NotFound);
    EXPECT_EQ(result.status.message(),
              repair::pathText(f.dir / "missing folder" / "verdata.txt") + ": no such file");
}

// Every file call of a dump, made to fail in turn: the error, and no report
// left behind.
TEST(DumpReport, EveryFailingFileCall) {
    DumpFixture f;
    const fs::path report = f.dir / "verdata.txt";
    // The first run fails nothing and only counts the file calls, which sets how many runs the
    // loop below needs.
    testing_support::FaultyFileSystem probe;
    {
        FixedChooser chooser(report);
        ASSERT_EQ(press(DumpReport(f.path, f.archive, chooser, probe), f.messages),
                  DumpReport::Outcome::Dumped);
    }
    const std::string good = asText(readFile(report));
    ASSERT_GE(probe.callCount(), 3u);  // create, write, close

    for (std::size_t k = 1; k <= probe.callCount(); ++k) {
        SCOPED_TRACE(k);
        // Puts the folder back as it was before the counting run, so that call k is the same call
        // each time. It also keeps the first pass from finding the good report and taking it for a
        // leftover.
        fs::remove(report);
        testing_support::FaultyFileSystem faulty;
        // Calls are numbered from 1, which is why k starts there and includes callCount itself.
        faulty.failCall(k);
        RecordingMessages messages;
        FixedChooser chooser(report);
        EXPECT_EQ(press(DumpReport(f.path, f.archive, chooser, faulty), messages),
                  DumpReport::Outcome::Failed)
            << faulty.describe();
        EXPECT_EQ(messages.messages, Strings{"error: Verdata dumping failed!"});
        EXPECT_FALSE(fileExists(report));
        EXPECT_EQ(readFile(f.path), mixedArchive());
    }
    EXPECT_FALSE(good.empty());
}

}  // namespace
