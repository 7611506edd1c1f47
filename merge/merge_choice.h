// MergeChoice: the merge's choice of blocks, and their order.
//
// For each file and block the merge keeps the last valid record of the
// patch archive, or, when the patch has none, the last valid record of the
// existing archive: what JoinTable gives for the merge's calls (set every
// existing record, then for each patch record remove the existing key and
// set the patch key). MergeChoice takes the same records and gets there
// with no map in between: it puts each archive's records in order of file
// and block (an archive that is in that order already, as every archive
// this program wrote is, needs no sort), then walks both lists together
// once, picking one record per block, in the order BuildOrder wants them.
// The result goes into the BuildOrder in the memory it was made in.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>

#include "archive/large_memory.h"
#include "archive/sort_key.h"
#include "archive/validity.h"

namespace merge {

class MergeChoice {
public:
    // Index positions must be below this; archives with more records use
    // JoinTable.
    static constexpr std::int32_t kPositionLimit = std::int32_t{1} << 27;

    // Room for this many records without reallocating.
    void reserve(std::size_t records) { words_.reserve(records); }

    // A valid record of the existing archive (0 <= file <= 31,
    // 0 <= block < 0x0FFFFFFF, 0 <= position < kPositionLimit). Records
    // come in index order, every one of the existing archive before any of
    // the patch, and all of them before the first size(), operator[] or
    // moveInto().
    void addExisting(std::int32_t file, std::int32_t block, std::int32_t position) {
        add(sides_[0], file, block, 1, position);
    }
    // A valid record of the patch archive, in index order.
    void addPatch(std::int32_t file, std::int32_t block, std::int32_t position) {
        if (!inPatch_) {
            inPatch_ = true;
            split_ = words_.size();
        }
        add(sides_[1], file, block, 0, position);
    }

    // Number of chosen blocks; the first call after an add chooses.
    std::size_t size() const;
    // The merge key of the k-th chosen block in key order, 0 <= k < size().
    archive::SortKey operator[](std::size_t k) const;

    // Replaces the content of order with the chosen blocks' merge keys, in
    // the memory they were chosen in, and hands it the other array the
    // choice used as spare space. Leaves the choice empty.
    void moveInto(archive::BuildOrder& order);

private:
    using Words = archive::BuildOrder::PackedKeys;

    // What one side's records have in common, gathered as they come:
    // whether they are in order already, and which bits of their file and
    // block are the same in all of them (those need no sorting).
    struct Side {
        bool inOrder = true;
        std::uint64_t last = 0;
        archive::BuildOrder::BlockBits bits;
    };

    // Records are kept as BuildOrder packs merge keys: originBit 1 for 'V'.
    void add(Side& side, std::int32_t file, std::int32_t block, std::uint64_t originBit,
             std::int32_t position) {
        assert(file >= 0 && file <= 31 && archive::isValidBlockNumber(block));
        assert(position >= 0 && position < kPositionLimit);
        const std::uint64_t word = archive::BuildOrder::packFields(file, block, originBit, position);
        words_.push_back(word);
        const std::uint64_t key = word >> archive::BuildOrder::kBlockShift;
        side.inOrder = side.inOrder && key >= side.last;
        side.last = key;
        side.bits.addKey(key);
        chosen_ = false;
    }
    void choose() const;


    // The records, existing ones first; after choose() the chosen ones.
    mutable Words words_;
    // The sort's second array; after choose() the spare space.
    mutable Words other_;
    std::size_t split_ = 0;  // where the patch's records begin, once they do
    bool inPatch_ = false;
    Side sides_[2];  // the existing archive's, the patch's
    mutable bool chosen_ = true;
};

}  // namespace merge
