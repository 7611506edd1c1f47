#include "archive/sort_key.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <utility>

#include "archive/packed_sort.h"
#include "archive/two_threads.h"
#include "archive/validity.h"

namespace archive {

namespace {

// Packed layout, most significant first, so that comparing the integers
// compares (file, block, origin, position):
//   bits 56..60 file (5 bits), 28..55 block (28 bits), 27 origin (1 bit),
//   0..26 position (27 bits).
constexpr int kBlockShift = BuildOrder::kBlockShift;

std::string format(const char* fmt, std::int32_t a, std::int32_t b, std::int32_t c) {
    char buf[64];
    const int n = std::snprintf(buf, sizeof buf, fmt, a, b, c);
    return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

constexpr std::uint64_t kLowMask = (std::uint64_t{1} << kBlockShift) - 1;  // origin, position

// Stable LSD radix sort of 64-bit keys on bits fromBit..63, 11 bits per
// pass. Passes whose digit is the same in every key are skipped. other is
// the second array the passes need; it is left at keys' size.
void radixSort(std::vector<std::uint64_t, LargeAllocator<std::uint64_t>>& keys, int fromBit,
               std::vector<std::uint64_t, LargeAllocator<std::uint64_t>>& other) {
    constexpr int kBits = 11;
    const int kPasses = (64 - fromBit + kBits - 1) / kBits;
    constexpr std::size_t kBuckets = std::size_t{1} << kBits;
    const std::size_t n = keys.size();
    if (n < 2) return;

    std::vector<std::array<std::size_t, kBuckets>> counts(static_cast<std::size_t>(kPasses));
    for (auto& c : counts) c.fill(0);
    for (const std::uint64_t k : keys)
        for (int p = 0; p < kPasses; ++p)
            ++counts[static_cast<std::size_t>(p)][(k >> (fromBit + p * kBits)) & (kBuckets - 1)];

    other.resize(n);
    std::uint64_t* from = keys.data();
    std::uint64_t* to = other.data();
    for (int p = 0; p < kPasses; ++p) {
        auto& c = counts[static_cast<std::size_t>(p)];
        const int shift = fromBit + p * kBits;
        const std::uint64_t digitOfFirst = (from[0] >> shift) & (kBuckets - 1);
        if (c[digitOfFirst] == n) continue;  // every key has this digit
        std::size_t sum = 0;
        for (auto& bucket : c) {
            const std::size_t here = bucket;
            bucket = sum;
            sum += here;
        }
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint64_t k = from[i];
            to[c[(k >> shift) & (kBuckets - 1)]++] = k;
        }
        std::swap(from, to);
    }
    if (from != keys.data()) keys.swap(other);
}

}  // namespace

std::string SortKey::text() const {
    if (origin == kPlain) return format("%02d%08d_%08d", file, block, position);
    char fmt[] = "%02d%08d_?_%08d";
    fmt[9] = origin;
    return format(fmt, file, block, position);
}

std::string SortKey::blockKeyText() const {
    char buf[64];
    const int n = std::snprintf(buf, sizeof buf, "%02d%08d_%c", file, block, origin);
    return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

std::string SortKey::indexText() const {
    char buf[32];
    const int n = std::snprintf(buf, sizeof buf, "%08d", position);
    return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

bool BuildOrder::pack(const SortKey& key, std::uint64_t& out) {
    if (key.file < 0 || key.file >= 32 || key.block < 0 || key.block > static_cast<std::int32_t>(kBlockMask) ||
        key.position < 0 || key.position > static_cast<std::int32_t>(kPositionMask))
        return false;
    std::uint64_t originBit;
    if (key.origin == SortKey::kExisting) {
        originBit = 1;
    } else {
        // Bit 0 stands for whichever of the lower origins (plain or 'P')
        // came first; the other one cannot share the packed list.
        if (key.origin != SortKey::kPlain && key.origin != SortKey::kPatch) return false;
        if (!lowOriginSet_) {
            lowOrigin_ = key.origin;
            lowOriginSet_ = true;
        }
        if (key.origin != lowOrigin_) return false;
        originBit = 0;
    }
    out = packFields(key.file, key.block, originBit, key.position);
    return true;
}

void BuildOrder::reserve(std::size_t n) {
    if (!wideOnly_) packed_.reserve(n);
}

void BuildOrder::insert(const SortKey& key) {
    std::uint64_t v = 0;
    if (!wideOnly_ && pack(key, v)) {
        if (!packed_.empty()) {
            if (normalized_ && v == packed_.back()) return;
            if (v < packed_.back()) normalized_ = false;
            if ((v & kLowMask) <= (packed_.back() & kLowMask)) {
                lowRising_ = false;
                if ((v & kLowMask) < (packed_.back() & kLowMask)) lowAscending_ = false;
            }
        }
        packed_.push_back(v);
        blockBits_.add(v);
        return;
    }
    if (!wideOnly_) {
        // A key that does not pack: from now on every key lives in the wide
        // list, ordered by the same rule.
        wide_.reserve(packed_.size() + 1);
        for (const std::uint64_t p : packed_) wide_.push_back(unpack(p));
        packed_.clear();
        packed_.shrink_to_fit();
        wideOnly_ = true;
    }
    if (normalized_ && !wide_.empty()) {
        if (key == wide_.back()) return;
        if (key < wide_.back()) normalized_ = false;
    }
    wide_.push_back(key);
}

bool BuildOrder::twoThreads(std::size_t n) const {
    return threads_ == Threads::Two || (threads_ == Threads::Auto && n >= kTwoThreadsFrom);
}

void BuildOrder::sortNow() const {
    if (wideOnly_) {
        std::stable_sort(wide_.begin(), wide_.end());
        wide_.erase(std::unique(wide_.begin(), wide_.end()), wide_.end());
    } else if (lowAscending_) {
        // Origin and position never went down in insertion order (a plain
        // key for each record, in index order): a stable sort on file and
        // block alone leaves equal blocks in position order.
        const std::size_t n = packed_.size();
        if (sortSpace_.size() < n) {
            sortSpace_.clear();
            sortSpace_.resize(n);
        }
        const std::uint64_t* sorted = sortByBlock(packed_.data(), sortSpace_.data(), n,
                                                  blockBits_, twoThreads(n));
        if (sorted != packed_.data()) {
            // The second array may be the longer one.
            packed_.swap(sortSpace_);
            packed_.resize(n);
        }
        // Keys whose origin and position rose all along are all different.
        if (!lowRising_) packed_.erase(std::unique(packed_.begin(), packed_.end()), packed_.end());
    } else {
        radixSort(packed_, 0, sortSpace_);
        packed_.erase(std::unique(packed_.begin(), packed_.end()), packed_.end());
    }
    if (!wideOnly_) {
        lowAscending_ = packed_.size() < 2;
        lowRising_ = lowAscending_;
    }
    normalized_ = true;
}

namespace {

// What keying one run of index records found.
struct KeyedRun {
    std::size_t count = 0;
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    bool ordered = true;  // every key above the one before
    BlockBits bits;
};

// Packs the plain keys of the valid records of index[from, to) into out,
// calling progress->setPosition(i) for each record when progress is given.
KeyedRun keyRun(const IndexEntry* index, std::int32_t from, std::int32_t to, std::int64_t fileLength,
                std::uint64_t* out, ProgressSink* progress) {
    KeyedRun run;
    std::size_t k = 0;
    std::uint64_t last = 0;
    bool ordered = true;
    for (std::int32_t i = from; i < to; ++i) {
        const IndexEntry& e = index[i];
        if (isValid(e, fileLength)) {
            const std::uint64_t v = BuildOrder::packFields(e.file, e.block, 0, i);
            ordered = ordered && (k == 0 || v > last);
            out[k++] = v;
            last = v;
            run.bits.add(v);
        }
        if (progress) progress->setPosition(i);
    }
    run.count = k;
    run.first = k > 0 ? out[0] : 0;
    run.last = last;
    run.ordered = ordered;
    return run;
}

}  // namespace

void BuildOrder::insertValid(const IndexEntry* index, std::int32_t n, std::int64_t fileLength,
                             ProgressSink& progress) {
    // Every valid record's plain key packs while positions fit; the bulk
    // path fills an empty packed list only.
    const bool bulk = n > 0 && !wideOnly_ && packed_.empty() &&
                      (!lowOriginSet_ || lowOrigin_ == SortKey::kPlain) &&
                      static_cast<std::uint64_t>(n) - 1 <= kPositionMask;
    if (!bulk) {
        for (std::int32_t i = 0; i < n; ++i) {
            const IndexEntry& e = index[i];
            if (isValid(e, fileLength)) insert(SortKey::plain(e.file, e.block, i));
            progress.setPosition(i);
        }
        return;
    }
    const auto count = static_cast<std::size_t>(n);
    const bool two = twoThreads(count);
    packed_.resize(count);
    if (two && sortSpace_.size() < count) {
        sortSpace_.clear();
        sortSpace_.resize(count);
    }
    std::uint64_t* const keys = packed_.data();
    std::uint64_t* const spare = sortSpace_.data();
    KeyedRun runs[2];
    std::int32_t half = n;
    if (two) {
        // The helper keys the second half into the second half of packed_;
        // each thread makes its half of the sort's array ready.
        half = n / 2;
        runOnTwoThreads(
            [&] {
                runs[0] = keyRun(index, 0, half, fileLength, keys, &progress);
                touchPages(spare, static_cast<std::size_t>(half) * sizeof(std::uint64_t));
            },
            [&] {
                runs[1] = keyRun(index, half, n, fileLength, keys + half, nullptr);
                touchPages(spare + half, (count - static_cast<std::size_t>(half)) * sizeof(std::uint64_t));
            });
        for (std::int32_t i = half; i < n; ++i) progress.setPosition(i);
        if (runs[1].count > 0 && runs[0].count < static_cast<std::size_t>(half))
            std::memmove(keys + runs[0].count, keys + half, runs[1].count * sizeof(std::uint64_t));
    } else {
        runs[0] = keyRun(index, 0, n, fileLength, keys, &progress);
    }
    const std::size_t total = runs[0].count + runs[1].count;
    packed_.resize(total);
    if (total == 0) return;
    normalized_ = runs[0].ordered && runs[1].ordered &&
                  (runs[0].count == 0 || runs[1].count == 0 || runs[0].last < runs[1].first);
    // Positions rise along the index: so do origin and position.
    lowAscending_ = true;
    lowRising_ = true;
    blockBits_ = runs[0].bits;
    blockBits_.add(runs[1].bits);
    lowOriginSet_ = true;
    lowOrigin_ = SortKey::kPlain;
}

std::size_t BuildOrder::size() const {
    normalize();
    return wideOnly_ ? wide_.size() : packed_.size();
}

std::uint64_t* BuildOrder::spareSpace() const {
    normalize();
    return !wideOnly_ && sortSpace_.size() >= packed_.size() && !packed_.empty() ? sortSpace_.data()
                                                                                : nullptr;
}

void BuildOrder::adopt(PackedKeys keys, char lowOrigin, PackedKeys spare) {
    packed_ = std::move(keys);
    sortSpace_ = std::move(spare);
    wide_.clear();
    wide_.shrink_to_fit();
    normalized_ = true;
    lowAscending_ = packed_.size() < 2;
    lowRising_ = lowAscending_;
    // Which bits vary is not known: a later sort looks at all of them.
    blockBits_ = BlockBits{~std::uint64_t{0} >> kBlockShift, 0};
    wideOnly_ = false;
    lowOriginSet_ = true;
    lowOrigin_ = lowOrigin;
}

void BuildOrder::clear() {
    packed_.clear();
    packed_.shrink_to_fit();
    sortSpace_.clear();
    sortSpace_.shrink_to_fit();
    wide_.clear();
    wide_.shrink_to_fit();
    normalized_ = true;
    lowAscending_ = true;
    lowRising_ = true;
    blockBits_ = {};
    wideOnly_ = false;
    lowOriginSet_ = false;
    lowOrigin_ = SortKey::kPlain;
}

}  // namespace archive
