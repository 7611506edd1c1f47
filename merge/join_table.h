// JoinTable: the merge's map from a block key to an index position.
//
// A block key names one block of one archive: its file, its block number and
// its origin, 'V' for the existing archive or 'P' for the patch archive (text
// form "%02d%08d_%c"). The value is the record's index position in its own
// archive (text form "%08d"). set() inserts a key or overwrites its value, so
// the last of several duplicates wins; remove() drops a key if it is there.
// Entries are walked in ascending order of block keys: by file, then block
// (numerically, also for block numbers of nine digits), then 'P' before 'V'.
//
// Built for millions of entries: set() and remove() append to a log of
// eight-byte words without allocating per call; the first query after a
// change resolves the log with a stable radix sort and keeps, for each key,
// the outcome of its last operation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/large_memory.h"
#include "archive/sort_key.h"

namespace merge {

class JoinTable {
public:
    struct Entry {
        std::int32_t file = 0;
        std::int32_t block = 0;
        char origin = archive::SortKey::kExisting;  // 'V' or 'P'
        std::int32_t position = 0;

        // The merge key of this entry: block key, "_", index text.
        archive::SortKey mergeKey() const {
            return archive::SortKey::merge(file, block, origin, position);
        }
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    // Keys must be those of valid records: 0 <= file <= 31,
    // 0 <= block < 0x0FFFFFFF, origin 'V' or 'P', position >= 0.
    static bool isValidKey(std::int32_t file, std::int32_t block, char origin);

    // Room for this many set() and remove() calls without reallocating.
    void reserve(std::size_t operations);

    // Inserts the key with this position, or overwrites its position.
    void set(std::int32_t file, std::int32_t block, char origin, std::int32_t position);
    // Drops the key; nothing happens when it is absent.
    void remove(std::int32_t file, std::int32_t block, char origin);

    // Number of keys.
    std::size_t size() const;
    bool empty() const { return size() == 0; }
    // The k-th entry in ascending key order, 0 <= k < size().
    Entry operator[](std::size_t k) const;
    // Drops every key and releases the memory.
    void clear();

private:
    void resolve() const;

    // Each operation is one word: key << 28 | remove bit << 27 | position,
    // the key being file << 29 | block << 1 | (origin == 'V'). Once a
    // position of 2^27 or more is seen, the log switches to wide_, whose
    // words keep the key and the position apart.
    struct WideOp {
        std::uint64_t key;
        std::int32_t position;  // -1: remove
    };
    mutable std::vector<std::uint64_t, archive::LargeAllocator<std::uint64_t>> ops_;
    mutable std::vector<WideOp, archive::LargeAllocator<WideOp>> wide_;
    mutable bool isWide_ = false;
    mutable bool resolved_ = true;
};

}  // namespace merge
