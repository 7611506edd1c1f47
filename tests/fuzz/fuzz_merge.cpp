// Merges two images, as the patcher does in a game folder, and checks the
// result against the merge rules worked out here independently: one record
// per file and block, the last valid patch record beating the last valid
// existing one, in order of file and block, with the bytes of the record it
// came from. Without a loadable existing archive: every valid patch record,
// in order of file, block and position.
//
// Input: two bytes giving the length of the existing image, that image,
// then the patch image.
#include <algorithm>
#include <map>
#include <tuple>
#include <utility>

#include "archive/block_archive.h"
#include "archive/file_system.h"
#include "merge/game_folder.h"
#include "merge/merge_operation.h"
#include "tests/fuzz/fuzz_support.h"

using namespace fuzz_support;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t split = std::min<std::size_t>(data[0] | static_cast<std::size_t>(data[1]) << 8, size - 2);
    const Bytes verdata(data + 2, data + 2 + split);
    const Bytes patchdata(data + 2 + split, data + size);
    const Image existing = readImage(verdata);
    const Image patch = readImage(patchdata);
    if (validBytes(existing) + validBytes(patch) > kMaxOutput) return 0;

    const std::filesystem::path dir = freshScratch();
    writeFile(dir / "verdata.mul", verdata.data(), verdata.size());
    writeFile(dir / "patchdata.mul", patchdata.data(), patchdata.size());

    merge::GameArchives archives(dir);
    (void)archives.load();
    const bool hasVerdata = archives.hasVerdata();
    FUZZ_CHECK(hasVerdata == existing.loads);
    FUZZ_CHECK(std::filesystem::exists(dir / "verdata.mul") == existing.loads);

    archive::NullProgressSink progress;
    const merge::MergeOperation::Result result = merge::MergeOperation(archives, progress).run();
    FUZZ_CHECK(result.outcome == merge::MergeOperation::Outcome::Patched);
    FUZZ_CHECK(result.message.kind == merge::Message::Kind::Done && result.windowDone);
    FUZZ_CHECK(archives.existing().recordCount() == 0 && archives.patch().recordCount() == 0);
    FUZZ_CHECK(!std::filesystem::exists(dir / "verdata.mulX"));
    FUZZ_CHECK(readFile(dir / "patchdata.mul") == patchdata);

    // (source image, record) of every output record, in output order.
    std::vector<std::pair<const Bytes*, archive::IndexEntry>> expected;
    if (hasVerdata) {
        FUZZ_CHECK(readFile(dir / "verdata.mul.bak") == verdata);
        std::map<std::pair<std::int32_t, std::int32_t>, std::pair<const Bytes*, archive::IndexEntry>> table;
        for (const auto& e : existing.records)
            if (validRecord(e, existing.length)) table[{e.file, e.block}] = {&verdata, e};
        for (const auto& e : patch.records)
            if (validRecord(e, patch.length)) table[{e.file, e.block}] = {&patchdata, e};
        for (const auto& [key, value] : table) expected.push_back(value);
    } else {
        std::vector<std::tuple<std::int32_t, std::int32_t, std::size_t>> keys;
        for (std::size_t j = 0; j < patch.records.size(); ++j)
            if (validRecord(patch.records[j], patch.length))
                keys.emplace_back(patch.records[j].file, patch.records[j].block, j);
        std::sort(keys.begin(), keys.end());
        for (const auto& k : keys) expected.push_back({&patchdata, patch.records[std::get<2>(k)]});
    }

    const Bytes after = readFile(dir / "verdata.mul");
    const Image img = checkRebuilt(after);
    FUZZ_CHECK(img.records.size() == expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) {
        const archive::IndexEntry& was = expected[k].second;
        const archive::IndexEntry& now = img.records[k];
        FUZZ_CHECK(now.file == was.file && now.block == was.block && now.size == was.size && now.extra == was.extra);
        FUZZ_CHECK(blockBytes(after, now) == blockBytes(*expected[k].first, was));
        if (hasVerdata && k > 0) {
            const archive::IndexEntry& prev = img.records[k - 1];
            FUZZ_CHECK(std::make_pair(prev.file, prev.block) < std::make_pair(now.file, now.block));
        }
    }
    return 0;
}
