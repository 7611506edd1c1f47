// bench_merge: times the patch merge on synthetic game folders.
//
//   bench_merge generate DIR RECORDS MIN_SIZE MAX_SIZE PATCH_PERCENT SEED
//       writes DIR/verdata.mul (RECORDS records of MIN_SIZE..MAX_SIZE bytes
//       in random (file, block) order) and DIR/patchdata.mul (PATCH_PERCENT
//       of that many records, in random order: most replace an existing
//       block, one in five adds a new one).
//   bench_merge run DIR
//       loads both archives and runs the merge as the patcher does, then
//       prints "seconds=<time of the loads and the merge> heap_peak_mb=<peak
//       of the C++ heap, arrays from the large-array memory not counted>"
//       and the time of each stage (the last one includes the swap).
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "archive/block_archive.h"
#include "archive/index_entry.h"
#include "archive/sinks.h"
#include "merge/game_folder.h"
#include "merge/merge_operation.h"

// ---- Peak of the C++ heap: every operator new goes through here. -----------

namespace {
std::atomic<std::size_t> heapNow{0};
std::atomic<std::size_t> heapPeak{0};

void* allocate(std::size_t n) {
    void* p = std::malloc(n == 0 ? 1 : n);
    if (!p) throw std::bad_alloc();
    const std::size_t now = heapNow += malloc_usable_size(p);
    std::size_t peak = heapPeak.load();
    while (now > peak && !heapPeak.compare_exchange_weak(peak, now)) {
    }
    return p;
}
void release(void* p) noexcept {
    if (!p) return;
    heapNow -= malloc_usable_size(p);
    std::free(p);
}
}  // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return allocate(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return allocate(n);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }

namespace {

constexpr std::int32_t kFileIds[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 30, 31};

struct Record {
    std::int32_t file;
    std::int32_t block;
    std::int32_t size;
};

void writeArchive(const std::filesystem::path& path, const std::vector<Record>& records,
                  std::mt19937_64& rng) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<unsigned char> index(4 + 20 * records.size());
    archive::encodeInt32(index.data(), static_cast<std::int32_t>(records.size()));
    std::int64_t offset = static_cast<std::int64_t>(index.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        const archive::IndexEntry e{records[i].file, records[i].block, static_cast<std::int32_t>(offset),
                                    records[i].size, static_cast<std::int32_t>(i)};
        archive::encodeEntry(index.data() + 4 + 20 * i, e);
        offset += records[i].size;
    }
    out.write(reinterpret_cast<const char*>(index.data()), static_cast<std::streamsize>(index.size()));
    std::vector<char> chunk(1 << 20);
    for (auto& c : chunk) c = static_cast<char>(rng());
    std::int64_t data = offset - static_cast<std::int64_t>(index.size());
    while (data > 0) {
        const auto n = static_cast<std::streamsize>(std::min<std::int64_t>(data, 1 << 20));
        out.write(chunk.data(), n);
        data -= n;
    }
}

int generate(const std::filesystem::path& dir, std::size_t records, std::int32_t minSize,
             std::int32_t maxSize, int patchPercent, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<std::int32_t> size(minSize, maxSize);
    std::uniform_int_distribution<std::size_t> file(0, std::size(kFileIds) - 1);
    // Distinct (file, block) pairs: block numbers spread over a wide range.
    std::vector<Record> existing(records);
    for (std::size_t i = 0; i < records; ++i)
        existing[i] = {kFileIds[file(rng)], static_cast<std::int32_t>(i * 7 + 3), size(rng)};
    std::shuffle(existing.begin(), existing.end(), rng);

    // The patch: PATCH_PERCENT of the archive's block count, four in five
    // replacing an existing block, one in five a new block.
    const std::size_t patchRecords = records * static_cast<std::size_t>(patchPercent) / 100;
    std::vector<Record> patch;
    for (std::size_t i = 0; i < patchRecords; ++i) {
        if (i % 5 != 4) {
            Record r = existing[rng() % records];
            r.size = size(rng);
            patch.push_back(r);
        } else {
            patch.push_back(
                {kFileIds[file(rng)], static_cast<std::int32_t>(records * 7 + 3 + i), size(rng)});
        }
    }
    std::shuffle(patch.begin(), patch.end(), rng);

    std::filesystem::create_directories(dir);
    writeArchive(dir / merge::kVerdataName, existing, rng);
    writeArchive(dir / merge::kPatchdataName, patch, rng);
    return 0;
}

// Notes when each stage starts, to print where the time went.
class StageClock final : public archive::ProgressSink {
public:
    void setStatusText(std::string_view text) override {
        stages.emplace_back(std::string(text), std::chrono::steady_clock::now());
    }
    void setRange(std::int32_t) override {}
    void setPosition(std::int32_t) override {}
    std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> stages;
};

int run(const std::filesystem::path& dir) {
    const auto start = std::chrono::steady_clock::now();
    merge::GameArchives archives(dir);
    (void)archives.load();
    StageClock progress;
    progress.setStatusText("load");
    const merge::MergeOperation::Result result = merge::MergeOperation(archives, progress).run();
    if (result.outcome != merge::MergeOperation::Outcome::Patched)
        std::cerr << "error: " << result.message.text << '\n';
    const auto end = std::chrono::steady_clock::now();
    const std::chrono::duration<double> seconds = end - start;
    std::printf("seconds=%.4f heap_peak_mb=%.1f", seconds.count(),
                static_cast<double>(heapPeak.load()) / (1 << 20));
    for (std::size_t i = 0; i < progress.stages.size(); ++i) {
        const auto until = i + 1 < progress.stages.size() ? progress.stages[i + 1].second : end;
        const std::chrono::duration<double> stage = until - progress.stages[i].second;
        std::printf(" [%s %.3f]", progress.stages[i].first.c_str(), stage.count());
    }
    std::printf("\n");
    return result.outcome == merge::MergeOperation::Outcome::Patched ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 7 && args[0] == "generate")
        return generate(args[1], std::stoull(args[2]), std::stoi(args[3]), std::stoi(args[4]),
                        std::stoi(args[5]), std::stoull(args[6]));
    if (args.size() == 2 && args[0] == "run") return run(args[1]);
    std::cerr << "usage: bench_merge generate DIR RECORDS MIN_SIZE MAX_SIZE PATCH_PERCENT SEED\n"
                 "       bench_merge run DIR\n";
    return 2;
}
