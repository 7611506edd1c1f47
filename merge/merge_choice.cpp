#include "merge/merge_choice.h"

#include <algorithm>
#include <bit>
#include <utility>
#include <vector>

namespace merge {
namespace {

using Word = std::uint64_t;
using archive::BuildOrder;

// A word's key, file << kBlockBits | block: what it is ordered by.
constexpr int kBlockBits = BuildOrder::kBlockBits;
std::uint64_t keyOf(Word w) { return w >> BuildOrder::kBlockShift; }

constexpr std::uint64_t lowBits(int n) { return (std::uint64_t{1} << n) - 1; }

// The sort first scatters the records into buckets by the top bits of
// their keys, one pass over memory; a bucket is then small enough to stay
// in the cache while passes over the rest of its bits put it in order.
// Reading and writing all records once per digit, as a sort by digits
// alone does, took twice as long on five million records.
constexpr int kTopDigit = 11;
constexpr int kWidestInnerDigit = 11;
// Runs of up to this many records are sorted by insertion.
constexpr std::size_t kShortRun = 32;

// The bits of the keys of one side that are worth sorting on. Bits that
// are the same in every key decide nothing, so the key is compacted to
// the file's and the block's bits from the highest one that differs
// downwards; that keeps the top digit on bits that spread the records.
struct KeyBits {
    int file = 0;
    int block = 0;
    std::uint64_t fileMask = 0;
    std::uint64_t blockMask = 0;

    KeyBits(std::uint64_t keyOr, std::uint64_t keyAnd) {
        const std::uint64_t differ = keyOr ^ keyAnd;
        file = std::bit_width(differ >> kBlockBits);
        block = std::bit_width(differ & lowBits(kBlockBits));
        fileMask = lowBits(file);
        blockMask = lowBits(block);
    }
    int width() const { return file + block; }
    std::uint64_t compact(std::uint64_t key) const {
        return ((key >> kBlockBits) & fileMask) << block | (key & blockMask);
    }
};

// Stable: equal keys keep their order.
void insertionSort(Word* p, std::size_t n) {
    for (std::size_t i = 1; i < n; ++i) {
        const Word w = p[i];
        const std::uint64_t key = keyOf(w);
        std::size_t j = i;
        for (; j > 0 && keyOf(p[j - 1]) > key; --j) p[j] = p[j - 1];
        p[j] = w;
    }
}

// Sorts the n words at a by key, stably, with t (room for n words) as the
// second array. Returns a or t, whichever holds the result.
Word* sortByKey(Word* a, Word* t, std::size_t n, const KeyBits bits) {
    if (n <= kShortRun) {
        insertionSort(a, n);
        return a;
    }
    const int top = std::min(bits.width(), kTopDigit);
    // The bits below the top digit; they are all bits of the block, since
    // the file has at most five.
    const int below = bits.width() - top;

    const std::size_t buckets = std::size_t{1} << top;
    std::vector<std::size_t> start(buckets + 1, 0);
    for (std::size_t i = 0; i < n; ++i) ++start[(bits.compact(keyOf(a[i])) >> below) + 1];
    for (std::size_t b = 0; b < buckets; ++b) start[b + 1] += start[b];
    std::vector<std::size_t> next(start.begin(), start.end() - 1);
    for (std::size_t i = 0; i < n; ++i) {
        const Word w = a[i];
        t[next[bits.compact(keyOf(w)) >> below]++] = w;
    }

    const int passes = (below + kWidestInnerDigit - 1) / kWidestInnerDigit;
    if (passes == 0) return t;
    const int digit = (below + passes - 1) / passes;
    const std::size_t values = std::size_t{1} << digit;
    // Every bucket goes through the same number of passes, so all of them
    // end in the same array.
    Word* const result = passes % 2 == 1 ? a : t;
    std::vector<std::uint32_t> counts(static_cast<std::size_t>(passes) * values);
    for (std::size_t b = 0; b < buckets; ++b) {
        const std::size_t from = start[b];
        const std::size_t m = start[b + 1] - from;
        if (m <= kShortRun) {
            if (result != t) std::copy(t + from, t + from + m, result + from);
            insertionSort(result + from, m);
            continue;
        }
        // The bits above the digits are the bucket's, the same in all of
        // its records.
        std::fill(counts.begin(), counts.end(), 0);
        for (std::size_t i = from; i < from + m; ++i) {
            const std::uint64_t key = keyOf(t[i]);
            for (int p = 0; p < passes; ++p)
                ++counts[static_cast<std::size_t>(p) * values + ((key >> (p * digit)) & (values - 1))];
        }
        Word* x = t + from;
        Word* y = a + from;
        for (int p = 0; p < passes; ++p) {
            std::uint32_t* c = counts.data() + static_cast<std::size_t>(p) * values;
            std::uint32_t sum = 0;
            for (std::size_t v = 0; v < values; ++v) {
                const std::uint32_t here = c[v];
                c[v] = sum;
                sum += here;
            }
            const int shift = p * digit;
            for (std::size_t i = 0; i < m; ++i) {
                const Word w = x[i];
                y[c[(keyOf(w) >> shift) & (values - 1)]++] = w;
            }
            std::swap(x, y);
        }
    }
    return result;
}

// The index of the last word of the run of equal keys that begins at i.
std::size_t lastOfRun(const Word* w, std::size_t i, std::size_t n) {
    const std::uint64_t key = keyOf(w[i]);
    while (i + 1 < n && keyOf(w[i + 1]) == key) ++i;
    return i;
}

// Walks the two sorted lists together into out: for each key, the last
// patch word, or without one the last existing word. Returns how many.
std::size_t mergeLists(const Word* existing, std::size_t e, const Word* patch, std::size_t p,
                       Word* out) {
    std::size_t i = 0, j = 0, k = 0;
    while (i < e && j < p) {
        const std::uint64_t ke = keyOf(existing[i]);
        const std::uint64_t kp = keyOf(patch[j]);
        if (ke < kp) {
            i = lastOfRun(existing, i, e);
            out[k++] = existing[i++];
            continue;
        }
        if (ke == kp) {
            while (i < e && keyOf(existing[i]) == kp) ++i;
        }
        j = lastOfRun(patch, j, p);
        out[k++] = patch[j++];
    }
    for (; i < e; ++i) {
        i = lastOfRun(existing, i, e);
        out[k++] = existing[i];
    }
    for (; j < p; ++j) {
        j = lastOfRun(patch, j, p);
        out[k++] = patch[j];
    }
    return k;
}

}  // namespace

void MergeChoice::choose() const {
    if (chosen_) return;
    const std::size_t n = words_.size();
    const std::size_t split = inPatch_ ? split_ : n;
    other_.resize(n);
    Word* const a = words_.data();
    Word* const t = other_.data();

    Word* existing = a;
    if (!sides_[0].inOrder)
        existing = sortByKey(a, t, split, KeyBits(sides_[0].keyOr, sides_[0].keyAnd));
    Word* patch = a + split;
    if (!sides_[1].inOrder)
        patch = sortByKey(a + split, t + split, n - split, KeyBits(sides_[1].keyOr, sides_[1].keyAnd));
    // Both lists into one array, so that the other one is free for the
    // result: the shorter one moves.
    const bool existingInA = existing == a;
    const bool patchInA = patch == a + split;
    if (existingInA != patchInA) {
        if (split <= n - split) {
            Word* to = existingInA ? t : a;
            std::copy(existing, existing + split, to);
            existing = to;
        } else {
            Word* to = (patchInA ? t : a) + split;
            std::copy(patch, patch + (n - split), to);
            patch = to;
        }
    }
    const bool resultInA = existing != a;
    const std::size_t chosen = mergeLists(existing, split, patch, n - split, resultInA ? a : t);
    if (!resultInA) words_.swap(other_);
    words_.resize(chosen);
    chosen_ = true;
}

std::size_t MergeChoice::size() const {
    choose();
    return words_.size();
}

archive::SortKey MergeChoice::operator[](std::size_t k) const {
    choose();
    return BuildOrder::unpack(words_[k], archive::SortKey::kPatch);
}

void MergeChoice::moveInto(archive::BuildOrder& order) {
    choose();
    order.adopt(std::move(words_), archive::SortKey::kPatch, std::move(other_));
    *this = MergeChoice();
}

}  // namespace merge
