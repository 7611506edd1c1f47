#include "archive/packed_sort.h"

#include <algorithm>
#include <bit>
#include <vector>

#include "archive/two_threads.h"

namespace archive {
namespace {

using Word = std::uint64_t;

constexpr int kBlockBits = BuildOrder::kBlockBits;
// A word's key, file << kBlockBits | block: what it is ordered by.
std::uint64_t keyOf(Word w) { return w >> BuildOrder::kBlockShift; }

constexpr std::uint64_t lowBits(int n) { return (std::uint64_t{1} << n) - 1; }

// The sort first scatters the keys into buckets by the top bits of their
// file and block, one pass over memory; a bucket is then small enough to
// stay in the cache while passes over the rest of its bits put it in order.
// Reading and writing all keys once per digit, as a sort by digits alone
// does, took twice as long on five million keys.
constexpr int kTopDigit = 11;
constexpr int kWidestInnerDigit = 11;
// Runs of up to this many keys are sorted by insertion.
constexpr std::size_t kShortRun = 32;

// The bits worth sorting on: the file's and the block's from the highest
// one that differs downwards, compacted into one number. That keeps the top
// digit on bits that spread the keys.
struct KeyBits {
    int file = 0;
    int block = 0;
    std::uint64_t fileMask = 0;
    std::uint64_t blockMask = 0;

    explicit KeyBits(const BlockBits& bits) {
        const std::uint64_t differ = bits.keyOr ^ bits.keyAnd;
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

// Puts the buckets [fromBucket, toBucket) in order. They lie in t, each
// from start[b] to start[b + 1]; the result goes to result (a or t), in
// passes of digit bits between t and a. counts has room for passes << digit
// values and is this caller's own.
void sortBuckets(Word* a, Word* t, Word* result, const std::vector<std::size_t>& start,
                 std::size_t fromBucket, std::size_t toBucket, int passes, int digit,
                 std::vector<std::uint32_t>& counts) {
    const std::size_t values = std::size_t{1} << digit;
    for (std::size_t b = fromBucket; b < toBucket; ++b) {
        const std::size_t from = start[b];
        const std::size_t m = start[b + 1] - from;
        if (m <= kShortRun) {
            if (result != t) std::copy(t + from, t + from + m, result + from);
            insertionSort(result + from, m);
            continue;
        }
        // The bits above the digits are the bucket's, the same in all of
        // its keys.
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
}

}  // namespace

Word* sortByBlock(Word* a, Word* t, std::size_t n, const BlockBits& blockBits, bool twoThreads) {
    if (n <= kShortRun) {
        insertionSort(a, n);
        return a;
    }
    const KeyBits bits(blockBits);
    const int top = std::min(bits.width(), kTopDigit);
    // The bits below the top digit; they are all bits of the block, since
    // the file has at most five.
    const int below = bits.width() - top;
    const std::size_t buckets = std::size_t{1} << top;
    auto bucketOf = [&bits, below](Word w) { return bits.compact(keyOf(w)) >> below; };

    // With two threads each one counts and scatters one half of the keys;
    // the second half's keys go after the first half's in every bucket, so
    // the scatter stays stable.
    const std::size_t half = twoThreads ? n / 2 : n;
    std::vector<std::size_t> count0(buckets, 0);
    std::vector<std::size_t> count1(buckets, 0);
    auto countRange = [&](std::size_t from, std::size_t to, std::vector<std::size_t>& count) {
        for (std::size_t i = from; i < to; ++i) ++count[bucketOf(a[i])];
    };
    if (twoThreads)
        runOnTwoThreads([&] { countRange(0, half, count0); }, [&] { countRange(half, n, count1); });
    else
        countRange(0, n, count0);
    std::vector<std::size_t> start(buckets + 1, 0);
    for (std::size_t b = 0; b < buckets; ++b) start[b + 1] = start[b] + count0[b] + count1[b];
    // count0 and count1 become the next free place of each half's keys.
    for (std::size_t b = 0; b < buckets; ++b) {
        count1[b] = start[b] + count0[b];
        count0[b] = start[b];
    }
    auto scatter = [&](std::size_t from, std::size_t to, std::vector<std::size_t>& next) {
        for (std::size_t i = from; i < to; ++i) {
            const Word w = a[i];
            t[next[bucketOf(w)]++] = w;
        }
    };
    if (twoThreads)
        runOnTwoThreads([&] { scatter(0, half, count0); }, [&] { scatter(half, n, count1); });
    else
        scatter(0, n, count0);

    const int passes = (below + kWidestInnerDigit - 1) / kWidestInnerDigit;
    if (passes == 0) return t;
    const int digit = (below + passes - 1) / passes;
    // Every bucket goes through the same number of passes, so all of them
    // end in the same array.
    Word* const result = passes % 2 == 1 ? a : t;
    const std::size_t tableSize = static_cast<std::size_t>(passes) << digit;
    std::vector<std::uint32_t> counts0(tableSize);
    if (!twoThreads) {
        sortBuckets(a, t, result, start, 0, buckets, passes, digit, counts0);
        return result;
    }
    std::vector<std::uint32_t> counts1(tableSize);
    // The first thread takes the buckets that hold the first half of the
    // keys.
    const std::size_t split = static_cast<std::size_t>(
        std::upper_bound(start.begin(), start.end(), n / 2) - start.begin() - 1);
    runOnTwoThreads([&] { sortBuckets(a, t, result, start, 0, split, passes, digit, counts0); },
                    [&] { sortBuckets(a, t, result, start, split, buckets, passes, digit, counts1); });
    return result;
}

}  // namespace archive
