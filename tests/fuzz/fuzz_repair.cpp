// Repairs an image and checks the result: it replaced the opened file, the
// old file is the backup, the new one loads with only valid records in
// order of file and block, holding every valid record of the old one with
// its bytes, and repairing it again writes the same bytes.
#include <algorithm>
#include <map>
#include <tuple>

#include "archive/block_archive.h"
#include "repair/opened_archive.h"
#include "repair/repair_operation.h"
#include "tests/fuzz/fuzz_support.h"

using namespace fuzz_support;

namespace {

// The run's message boxes, counted.
class CountedEvents final : public repair::RepairEvents {
public:
    explicit CountedEvents(Messages& messages) : messages_(messages) {}
    void showMessage(const repair::RepairMessage& message) override {
        archive::show(message, messages_);
    }

private:
    Messages& messages_;
};

repair::RepairOperation::Outcome repairOpened(repair::OpenedArchive& opened, Messages& messages) {
    archive::NullProgressSink progress;
    CountedEvents events(messages);
    const repair::RepairResult result = repair::RepairOperation(opened, progress, events).run();
    if (result.reloadFailed()) messages.showError(repair::OpenedArchive::kCannotOpenText);
    return result.outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Bytes before(data, data + size);
    const Image old = readImage(before);
    if (!old.loads || validBytes(old) > kMaxOutput) return 0;

    const std::filesystem::path dir = freshScratch();
    const std::filesystem::path path = dir / "verdata.mul";
    writeFile(path, data, size);
    repair::OpenedArchive opened;
    FUZZ_CHECK(opened.open(path).ok());

    Messages messages;
    FUZZ_CHECK(repairOpened(opened, messages) == repair::RepairOperation::Outcome::Repaired);
    FUZZ_CHECK(messages.errors == 0 && messages.done == 1);
    FUZZ_CHECK(opened.path() == path);
    FUZZ_CHECK(readFile(dir / "verdata.mul.bak") == before);
    FUZZ_CHECK(!std::filesystem::exists(dir / "verdata.mulX"));

    const Bytes after = readFile(path);
    const Image img = checkRebuilt(after);
    FUZZ_CHECK(opened.archive().recordCount() == static_cast<std::int32_t>(img.records.size()));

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
    FUZZ_CHECK(repairOpened(opened, again) == repair::RepairOperation::Outcome::Repaired);
    FUZZ_CHECK(readFile(path) == after);
    FUZZ_CHECK(readFile(dir / "verdata.mul.bak") == after);
    opened.close();
    return 0;
}
