// bench_gen: writes a synthetic block archive, the same bytes for the same
// arguments.
//
//   bench_gen OUT --records N --min-size A --max-size B [--large-share P
//             --large-min C --large-max D] [--sorted] [--invalid-share Q]
//             [--seed S]
//
// Block sizes are uniform in [A, B]; with --large-share, a share P (0..1) of
// the blocks is uniform in [C, D] instead. Records name (file, block) pairs
// in random order, their blocks laid out back to back in index order; with
// --sorted the index is in (file, block) order, as a rebuilt archive is. A
// share Q of the records is made invalid (unknown file identifier).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive/file_id_table.h"
#include "archive/index_entry.h"

namespace {

// The whole output hangs on the seed and on the order of the draws, so adding, dropping or moving
// a call changes every later value for the same arguments.
struct Rng {
    std::uint64_t s;
    std::uint64_t next() {
        // splitmix64
        std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Needs lo <= hi. For between(10, 14) the span is 5, so a draw of 12 gives 10 + 12 % 5 = 12.
    std::int64_t between(std::int64_t lo, std::int64_t hi) {  // inclusive
        return lo + static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(hi - lo + 1));
    }
    // Keeps the top 53 bits, which a double holds exactly, and divides by 2^53. The result is at
    // least 0 and below 1, so a share of 1 takes every record.
    double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
};

[[noreturn]] void usage(const char* why) {
    std::fprintf(stderr,
                 "bench_gen: %s\nusage: bench_gen OUT --records N --min-size A --max-size B "
                 "[--large-share P --large-min C --large-max D] [--sorted] [--invalid-share Q] "
                 "[--seed S]\n",
                 why);
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) usage("no output path");
    const char* outPath = argv[1];
    // The -1 defaults mark required options: one left out fails the range test after the loop.
    std::int64_t records = -1, minSize = -1, maxSize = -1, largeMin = 0, largeMax = 0;
    double largeShare = 0, invalidShare = 0;
    std::uint64_t seed = 1;
    bool sorted = false;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        // Moves i on to the value, so the loop's own step then lands on the next option. A missing
        // value ends the program here.
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) usage(("missing value for " + a).c_str());
            return argv[++i];
        };
        if (a == "--records") records = std::atoll(value());
        else if (a == "--min-size") minSize = std::atoll(value());
        else if (a == "--max-size") maxSize = std::atoll(value());
        else if (a == "--large-share") largeShare = std::atof(value());
        else if (a == "--large-min") largeMin = std::atoll(value());
        else if (a == "--large-max") largeMax = std::atoll(value());
        else if (a == "--invalid-share") invalidShare = std::atof(value());
        else if (a == "--seed") seed = std::strtoull(value(), nullptr, 10);
        else if (a == "--sorted") sorted = true;
        else usage(("unknown argument " + a).c_str());
    }
    // Zero records are accepted and give a file with a header alone. Sizes start at 1 because a
    // record of size 0 would be invalid.
    if (records < 0 || minSize < 1 || maxSize < minSize) usage("need --records, --min-size, --max-size");
    if (largeShare > 0 && (largeMin < 1 || largeMax < largeMin)) usage("bad --large-min/--large-max");

    Rng rng{seed};
    std::vector<archive::IndexEntry> index(static_cast<std::size_t>(records));
    std::int64_t total = static_cast<std::int64_t>(archive::kHeaderSize) +
                         static_cast<std::int64_t>(archive::kEntrySize) * records;
    // The two share tests draw a number only when their share is above 0, so turning one on also
    // shifts the values drawn after it.
    for (auto& e : index) {
        const auto& id = archive::FileIdTable[static_cast<std::size_t>(rng.between(0, archive::kFileIdCount - 1))];
        e.file = id.id;
        // Blocks run from 0 to 4,194,303 and are drawn independently, so a (file, block) pair can
        // occur more than once.
        e.block = static_cast<std::int32_t>(rng.between(0, (1 << 22) - 1));
        e.size = static_cast<std::int32_t>(largeShare > 0 && rng.unit() < largeShare
                                               ? rng.between(largeMin, largeMax)
                                               : rng.between(minSize, maxSize));
        e.extra = static_cast<std::int32_t>(rng.next());
        // 20 lies outside the recognised identifiers (0 to 16, 30 and 31). The record keeps its
        // size and still gets its block of data.
        if (invalidShare > 0 && rng.unit() < invalidShare) e.file = 20;
        total += e.size;
    }
    // Tested on the 64-bit sum before any offset is narrowed to 32 bits, and before the output is
    // opened, so a refused request leaves an existing file as it was.
    if (total > archive::kMaxArchiveSize) {
        std::fprintf(stderr, "bench_gen: %lld bytes is more than an archive can hold\n",
                     static_cast<long long>(total));
        return 1;
    }
    // Must come before the offsets are given out, so that the blocks follow the sorted index too.
    if (sorted) {
        std::sort(index.begin(), index.end(), [](const archive::IndexEntry& a, const archive::IndexEntry& b) {
            return a.file != b.file ? a.file < b.file : a.block < b.block;
        });
    }
    std::int64_t offset = static_cast<std::int64_t>(archive::kHeaderSize) +
                          static_cast<std::int64_t>(archive::kEntrySize) * records;
    // The first block starts right behind the index. With sizes 10 and 5 the next ones start 10
    // and 15 bytes further on, and offset ends as the length of the whole file.
    for (auto& e : index) {
        e.offset = static_cast<std::int32_t>(offset);
        offset += e.size;
    }

    std::FILE* out = std::fopen(outPath, "wb");
    if (!out) {
        std::perror(outPath);
        return 1;
    }
    std::vector<unsigned char> buf(std::size_t{4} << 20);
    std::size_t fill = 0;
    bool ok = true;
    // After one failed write ok stays false and later writes are skipped, but fill is still reset,
    // so the loops below run on without overrunning the buffer.
    auto flush = [&] {
        ok = ok && std::fwrite(buf.data(), 1, fill, out) == fill;
        fill = 0;
    };
    archive::encodeInt32(buf.data(), static_cast<std::int32_t>(records));
    fill = archive::kHeaderSize;
    for (const auto& e : index) {
        // Flushes early rather than split an entry over two buffers.
        if (buf.size() - fill < archive::kEntrySize) flush();
        archive::encodeEntry(buf.data() + fill, e);
        fill += archive::kEntrySize;
    }
    // What is left is the sum of all sizes. The data is one random stream, written without regard
    // to where blocks begin.
    for (std::int64_t left = offset - static_cast<std::int64_t>(archive::kHeaderSize) -
                             static_cast<std::int64_t>(archive::kEntrySize) * records;
         left > 0;) {
        if (fill + 8 > buf.size()) flush();
        const std::uint64_t v = rng.next();
        // The last step may be shorter: 13 bytes left are written as 8 and then 5.
        const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(left, 8));
        std::memcpy(buf.data() + fill, &v, n);
        fill += n;
        left -= static_cast<std::int64_t>(n);
    }
    flush();
    // fclose stands first so that it runs even after a failed write. Its result counts because the
    // library may still be writing out buffered data then.
    ok = std::fclose(out) == 0 && ok;
    if (!ok) {
        std::fprintf(stderr, "bench_gen: cannot write %s\n", outPath);
        return 1;
    }
    return 0;
}
