// Repairs an image and checks the result: it replaced the opened file, the
// old file is the backup, the new one loads with only valid records in
// order of file and block, holding every valid record of the old one with
// its bytes, and repairing it again writes the same bytes.
#include <algorithm>
#include <map>
#include <tuple>

#include "archive/block_archive.h"
#include "repair/repair_operation.h"
#include "tests/fuzz/fuzz_support.h"

using namespace fuzz_support;

namespace {

// The window: the opened path and the archive, and its Open command.
struct Window {
    std::filesystem::path opened;
    archive::BlockArchive archive;

    repair::RepairOperation::Outcome repair(Messages& messages) {
        archive::NullProgressSink progress;
        repair::NullArchiveFields fields;
        repair::RepairOperation op(opened, archive, progress, messages, fields, [this] {
            if (!archive.load(opened).ok()) opened.clear();
        });
        return op.run();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Bytes before(data, data + size);
    const Image old = readImage(before);
    if (!old.loads || validBytes(old) > kMaxOutput) return 0;

    const std::filesystem::path dir = freshScratch();
    Window w;
    w.opened = dir / "verdata.mul";
    writeFile(w.opened, data, size);
    FUZZ_CHECK(w.archive.load(w.opened).ok());

    Messages messages;
    FUZZ_CHECK(w.repair(messages) == repair::RepairOperation::Outcome::Repaired);
    FUZZ_CHECK(messages.errors == 0 && messages.done == 1);
    FUZZ_CHECK(!w.opened.empty());
    FUZZ_CHECK(readFile(dir / "verdata.mul.bak") == before);
    FUZZ_CHECK(!std::filesystem::exists(dir / "verdata.mulX"));

    const Bytes after = readFile(w.opened);
    const Image img = checkRebuilt(after);
    FUZZ_CHECK(w.archive.recordCount() == static_cast<std::int32_t>(img.records.size()));

    // Every valid old record, in order of file, block and old position,
    // with the bytes its block had (zeros past the old file's end).
    std::vector<std::tuple<std::int32_t, std::int32_t, std::size_t>> expected;
    for (std::size_t i = 0; i < old.records.size(); ++i)
        if (validRecord(old.records[i], old.length)) expected.emplace_back(old.records[i].file, old.records[i].block, i);
    std::sort(expected.begin(), expected.end());
    FUZZ_CHECK(expected.size() == img.records.size());
    for (std::size_t k = 0; k < expected.size(); ++k) {
        const archive::IndexEntry& was = old.records[std::get<2>(expected[k])];
        const archive::IndexEntry& now = img.records[k];
        FUZZ_CHECK(now.file == was.file && now.block == was.block && now.size == was.size && now.extra == was.extra);
        FUZZ_CHECK(blockBytes(after, now) == blockBytes(before, was));
    }

    // A repaired archive repairs to itself.
    Messages again;
    FUZZ_CHECK(w.repair(again) == repair::RepairOperation::Outcome::Repaired);
    FUZZ_CHECK(readFile(w.opened) == after);
    FUZZ_CHECK(readFile(dir / "verdata.mul.bak") == after);
    w.archive.clear();
    return 0;
}
