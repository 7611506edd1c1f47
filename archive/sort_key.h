// SortKey and BuildOrder: the order in which a rebuilt archive holds its
// blocks.
//
// A key stands for one index record: its file, its block, where it came
// from (a plain key of one archive, or a merge key whose origin is the
// existing archive 'V' or the patch archive 'P') and its index position in
// that archive. Keys order by file, then block, then origin ('P' before
// 'V'), then index position. For block numbers and positions of at most
// eight digits that is exactly the byte order of the key texts
// ("%02d%08d_%08d" and "%02d%08d_%c_%08d"); beyond eight digits the order
// simply stays numeric.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/index_entry.h"
#include "archive/large_memory.h"
#include "archive/sinks.h"

namespace archive {

struct SortKey {
    static constexpr char kPlain = '\0';
    static constexpr char kExisting = 'V';
    static constexpr char kPatch = 'P';

    std::int32_t file = 0;
    std::int32_t block = 0;
    char origin = kPlain;
    std::int32_t position = 0;

    static SortKey plain(std::int32_t file, std::int32_t block, std::int32_t position) {
        return SortKey{file, block, kPlain, position};
    }
    static SortKey merge(std::int32_t file, std::int32_t block, char origin,
                         std::int32_t position) {
        return SortKey{file, block, origin, position};
    }

    // The key text, for tests and diagnostics: plain keys as
    // "%02d%08d_%08d", merge keys as "%02d%08d_%c_%08d".
    std::string text() const;
    // The block key of a merge key: "%02d%08d_%c" (12 characters while the
    // block has at most eight digits).
    std::string blockKeyText() const;
    // The index text: the position as "%08d".
    std::string indexText() const;

    friend auto operator<=>(const SortKey& a, const SortKey& b) {
        if (auto c = a.file <=> b.file; c != 0) return c;
        if (auto c = a.block <=> b.block; c != 0) return c;
        if (auto c = static_cast<unsigned char>(a.origin) <=>
                     static_cast<unsigned char>(b.origin);
            c != 0)
            return c;
        return a.position <=> b.position;
    }
    friend bool operator==(const SortKey&, const SortKey&) = default;
};

// An ordered set of unique keys, owned by one operation. Inserting a key
// that is present leaves the set unchanged. size() and the walk see the
// keys unique and in order, however they were inserted.
class BuildOrder {
public:
    class const_iterator;

    // How many threads the bulk build and the sort may use: Auto takes a
    // second thread for large sets only; One never does; Two always does
    // (for tests). The keys and their order do not depend on it.
    enum class Threads { Auto, One, Two };

    explicit BuildOrder(Threads threads = Threads::Auto) : threads_(threads) {}

    void reserve(std::size_t n);
    void insert(const SortKey& key);

    // The plain key of every record of index[0..n) that is valid in a file
    // of fileLength bytes (archive/validity.h), inserted in index order:
    // the same set as insert() of each would give. Calls
    // progress.setPosition(i) for each i from 0 to n - 1, in order, on the
    // calling thread. On an empty set, a second thread may key half of the
    // records meanwhile (started and joined inside the call) and make the
    // sort's second array ready.
    void insertValid(const IndexEntry* index, std::int32_t n, std::int64_t fileLength,
                     ProgressSink& progress);
    std::size_t size() const;
    bool empty() const { return size() == 0; }
    void clear();

    // The k-th key in order, 0 <= k < size().
    SortKey operator[](std::size_t k) const;

    // Memory the sort used, or made ready for it, and no longer needs:
    // room for size() values of 64 bits, or nullptr when there is none. A
    // writer may keep its own per-key list there, which saves touching
    // fresh memory, until the next insert() or clear(). Sorts first.
    std::uint64_t* spareSpace() const;

    // Keys packed as below, in a vector from the large-array memory.
    using PackedKeys = std::vector<std::uint64_t, LargeAllocator<std::uint64_t>>;
    // Replaces the content with keys a caller has already packed, ordered
    // and made unique: origin bit 1 stands for 'V', 0 for lowOrigin (plain
    // or 'P'). spare, whose content does not matter and which holds at
    // least keys.size() values, becomes the space spareSpace() offers. For
    // a caller that sorts keys itself and would otherwise copy them, one by
    // one, into fresh memory.
    void adopt(PackedKeys keys, char lowOrigin, PackedKeys spare);

    const_iterator begin() const;
    const_iterator end() const;

    // The keys in order as packed values (see unpack), size() of them, or
    // nullptr when they are held unpacked. Sorts first. For a walk over
    // every key that needs only a few of its fields.
    const std::uint64_t* packedKeys() const {
        normalize();
        return wideOnly_ ? nullptr : packed_.data();
    }
    // What origin bit 0 of a packed key stands for.
    char lowOrigin() const { return lowOrigin_; }

    // Bit layout of a packed key.
    static constexpr int kFileShift = 56;
    static constexpr int kBlockShift = 28;
    static constexpr int kOriginShift = 27;
    static constexpr std::uint64_t kPositionMask = (std::uint64_t{1} << 27) - 1;
    static constexpr std::uint64_t kBlockMask = (std::uint64_t{1} << 28) - 1;
    // Width of the block field: a packed key's bits above the origin bit
    // are file << kBlockBits | block.
    static constexpr int kBlockBits = kFileShift - kBlockShift;

    // The packed value of a key whose fields fit the layout; originBit is
    // 1 for 'V', 0 for the other origin.
    static constexpr std::uint64_t packFields(std::int32_t file, std::int32_t block, std::uint64_t originBit,
                                              std::int32_t position) {
        return static_cast<std::uint64_t>(file) << kFileShift | static_cast<std::uint64_t>(block) << kBlockShift |
               originBit << kOriginShift | static_cast<std::uint64_t>(position);
    }

    // Which bits of a set of packed keys' file and block vary: the OR and
    // the AND, over every key, of file << kBlockBits | block. Bits that
    // are the same in every key decide nothing and need no sorting.
    struct BlockBits {
        std::uint64_t keyOr = 0;
        std::uint64_t keyAnd = ~std::uint64_t{0};

        // Takes in one key, file << kBlockBits | block.
        void addKey(std::uint64_t key) {
            keyOr |= key;
            keyAnd &= key;
        }
        // Takes in one packed key.
        void add(std::uint64_t packed) { addKey(packed >> kBlockShift); }
        void add(const BlockBits& other) {
            keyOr |= other.keyOr;
            keyAnd &= other.keyAnd;
        }
    };

    // The key a packed value stands for; origin bit 0 stands for lowOrigin.
    static SortKey unpack(std::uint64_t v, char lowOrigin) {
        SortKey k;
        k.file = static_cast<std::int32_t>(v >> kFileShift);
        k.block = static_cast<std::int32_t>((v >> kBlockShift) & kBlockMask);
        k.origin = ((v >> kOriginShift) & 1) ? SortKey::kExisting : lowOrigin;
        k.position = static_cast<std::int32_t>(v & kPositionMask);
        return k;
    }

private:
    void normalize() const {
        if (!normalized_) sortNow();
    }
    void sortNow() const;
    bool twoThreads(std::size_t n) const;
    bool pack(const SortKey& key, std::uint64_t& out);
    SortKey unpack(std::uint64_t v) const { return unpack(v, lowOrigin_); }

    // Keys built from valid records pack into 64 bits (file < 32,
    // block < 2^28, one origin bit, position < 2^27), compared as integers.
    // The origin bit is 1 for 'V' and 0 for the first other origin seen
    // (plain or 'P'). The first key that does not pack moves every key to
    // the wide list, ordered by the same rule.
    mutable std::vector<std::uint64_t, LargeAllocator<std::uint64_t>> packed_;
    // What the last sort of packed_ used as its second array.
    mutable std::vector<std::uint64_t, LargeAllocator<std::uint64_t>> sortSpace_;
    mutable std::vector<SortKey> wide_;
    // True while the list in use is sorted and unique.
    mutable bool normalized_ = true;
    // True while the origin and position bits never decrease along packed_.
    mutable bool lowAscending_ = true;
    // True while they even rise from each key to the next: then no key of
    // packed_ is there twice.
    mutable bool lowRising_ = true;
    // Which of the packed keys' file and block bits the sort need look at.
    mutable BlockBits blockBits_;
    Threads threads_ = Threads::Auto;
    bool wideOnly_ = false;
    bool lowOriginSet_ = false;
    char lowOrigin_ = SortKey::kPlain;
};

class BuildOrder::const_iterator {
public:
    using value_type = SortKey;
    using difference_type = std::ptrdiff_t;
    const_iterator() = default;
    const_iterator(const BuildOrder* order, std::size_t k) : order_(order), k_(k) {}
    SortKey operator*() const { return (*order_)[k_]; }
    const_iterator& operator++() { ++k_; return *this; }
    const_iterator operator++(int) { auto t = *this; ++k_; return t; }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.k_ == b.k_; }
private:
    const BuildOrder* order_ = nullptr;
    std::size_t k_ = 0;
};

inline SortKey BuildOrder::operator[](std::size_t k) const {
    normalize();
    return wideOnly_ ? wide_[k] : unpack(packed_[k]);
}

inline BuildOrder::const_iterator BuildOrder::begin() const { return {this, 0}; }
inline BuildOrder::const_iterator BuildOrder::end() const { return {this, size()}; }

}  // namespace archive
