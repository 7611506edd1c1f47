/*
 * Turns a stream of key updates into a sorted table by logging first and sorting later. Changes
 * are appended as packed words, and the first query after them sorts the log by key and compacts
 * it in place. Because the sort is stable, log order alone decides which operation on a key wins.
 * A resolved log is itself a valid log of sets, so changes and queries may alternate, though each
 * return to querying costs another sort.
 */
#include "merge/join_table.h"

#include <algorithm>
#include <array>
#include <cassert>

#include "archive/validity.h"

namespace merge {
namespace {

constexpr int kPositionBits = 27;
constexpr std::uint64_t kPositionMask = (std::uint64_t{1} << kPositionBits) - 1;
constexpr std::uint64_t kRemoveBit = std::uint64_t{1} << kPositionBits;
constexpr int kKeyShift = kPositionBits + 1;
constexpr int kKeyBits = 34;  // file 5, block 28, origin 1

// The fields are ORed in without masking, so an out-of-range value would spill into its neighbour;
// callers check the key first. For file 1, block 2 the key is 536870917 with origin 'V' and
// 536870916 with 'P', which puts 'P' first.
std::uint64_t packKey(std::int32_t file, std::int32_t block, char origin) {
    return static_cast<std::uint64_t>(file) << 29 | static_cast<std::uint64_t>(block) << 1 |
           (origin == archive::SortKey::kExisting ? 1u : 0u);
}

JoinTable::Entry unpackKey(std::uint64_t key, std::int32_t position) {
    return JoinTable::Entry{static_cast<std::int32_t>(key >> 29),
                            static_cast<std::int32_t>((key >> 1) & 0x0FFFFFFF),
                            (key & 1) ? archive::SortKey::kExisting : archive::SortKey::kPatch,
                            position};
}

// Stable LSD radix sort of items by keyOf(item), a value below 2^kKeyBits,
// in passes of 12 bits. The digits of every pass are counted in one read of
// the items; passes in which every item has the same digit are skipped.
template <typename Items, typename KeyOf>
void radixSort(Items& items, KeyOf keyOf) {
    constexpr int kDigitBits = 12;
    // Rounds up: 34 key bits in digits of 12 give 3 passes, the last one covering the top 10 bits.
    constexpr int kPasses = (kKeyBits + kDigitBits - 1) / kDigitBits;
    constexpr std::size_t kBuckets = std::size_t{1} << kDigitBits;
    const std::size_t n = items.size();
    if (n < 2) return;
    std::vector<std::array<std::size_t, kBuckets>> counts(kPasses);
    for (auto& c : counts) c.fill(0);
    // One count serves all passes because reordering the items does not change how many have a
    // given digit.
    for (const auto& item : items) {
        const std::uint64_t key = keyOf(item);
        for (int p = 0; p < kPasses; ++p)
            ++counts[static_cast<std::size_t>(p)][(key >> (p * kDigitBits)) & (kBuckets - 1)];
    }
    Items scratch(n);
    for (int p = 0; p < kPasses; ++p) {
        auto& c = counts[static_cast<std::size_t>(p)];
        const int shift = p * kDigitBits;
        // Any item can stand for the rest here: if its bucket holds all n, the pass would move
        // nothing.
        if (c[(keyOf(items[0]) >> shift) & (kBuckets - 1)] == n) continue;
        std::size_t sum = 0;
        // Turns counts into start offsets: 2, 0, 3 become 0, 2, 2.
        for (auto& bucket : c) {
            const std::size_t here = bucket;
            bucket = sum;
            sum += here;
        }
        // Reading front to back and advancing the offset keeps equal digits in order, which later
        // passes and the last-wins rule depend on.
        for (const auto& item : items) scratch[c[(keyOf(item) >> shift) & (kBuckets - 1)]++] = item;
        items.swap(scratch);
    }
}

}  // namespace

bool JoinTable::isValidKey(std::int32_t file, std::int32_t block, char origin) {
    return file >= 0 && file <= 31 && archive::isValidBlockNumber(block) &&
           (origin == archive::SortKey::kExisting || origin == archive::SortKey::kPatch);
}

void JoinTable::reserve(std::size_t operations) {
    if (isWide_)
        wide_.reserve(operations);
    else
        ops_.reserve(operations);
}

void JoinTable::set(std::int32_t file, std::int32_t block, char origin, std::int32_t position) {
    assert(isValidKey(file, block, origin) && position >= 0);
    const std::uint64_t key = packKey(file, block, origin);
    if (!isWide_ && static_cast<std::uint64_t>(position) > kPositionMask) {
        // Positions past 2^27 need more bits than a packed word has.
        wide_.reserve(ops_.size() + 1);
        // Copied in log order, so earlier operations still precede the one that forced the switch.
        for (const std::uint64_t op : ops_)
            wide_.push_back({op >> kKeyShift,
                             (op & kRemoveBit) ? -1 : static_cast<std::int32_t>(op & kPositionMask)});
        ops_ = {};
        isWide_ = true;
    }
    if (isWide_)
        wide_.push_back({key, position});
    else
        ops_.push_back(key << kKeyShift | static_cast<std::uint64_t>(position));
    resolved_ = false;
}

void JoinTable::remove(std::int32_t file, std::int32_t block, char origin) {
    assert(isValidKey(file, block, origin));
    const std::uint64_t key = packKey(file, block, origin);
    if (isWide_)
        wide_.push_back({key, -1});
    else
        ops_.push_back(key << kKeyShift | kRemoveBit);
    resolved_ = false;
}

// Sorts the log by key, keeping the order of operations within a key, and
// keeps for each key its last operation when that is a set.
void JoinTable::resolve() const {
    if (resolved_) return;
    if (isWide_) {
        radixSort(wide_, [](const WideOp& op) { return op.key; });
        std::size_t out = 0;
        for (std::size_t i = 0; i < wide_.size(); ++i) {
            // Only the last entry of a run of equal keys gets past this: set 5, remove, set 7
            // leaves 7, while a run ending in a remove leaves nothing.
            if (i + 1 < wide_.size() && wide_[i + 1].key == wide_[i].key) continue;
            // out never passes i, so no unread entry is overwritten.
            if (wide_[i].position >= 0) wide_[out++] = wide_[i];
        }
        wide_.resize(out);
    } else {
        radixSort(ops_, [](std::uint64_t op) { return op >> kKeyShift; });
        std::size_t out = 0;
        for (std::size_t i = 0; i < ops_.size(); ++i) {
            if (i + 1 < ops_.size() && (ops_[i + 1] >> kKeyShift) == (ops_[i] >> kKeyShift)) continue;
            if (!(ops_[i] & kRemoveBit)) ops_[out++] = ops_[i];
        }
        ops_.resize(out);
    }
    resolved_ = true;
}

std::size_t JoinTable::size() const {
    resolve();
    return isWide_ ? wide_.size() : ops_.size();
}

JoinTable::Entry JoinTable::operator[](std::size_t k) const {
    resolve();
    if (isWide_) return unpackKey(wide_[k].key, wide_[k].position);
    return unpackKey(ops_[k] >> kKeyShift, static_cast<std::int32_t>(ops_[k] & kPositionMask));
}

// Also returns to the packed form; an empty log counts as resolved.
void JoinTable::clear() {
    ops_ = {};
    wide_ = {};
    isWide_ = false;
    resolved_ = true;
}

}  // namespace merge
