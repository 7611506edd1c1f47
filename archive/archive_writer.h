// ArchiveWriter: writes a rebuilt archive from a BuildOrder.
//
// Layout of the output, for N keys: N; N index records in key order (file,
// block, new offset, size, extra); then the blocks' bytes back to back in
// key order. The k-th block's new offset is 4 + 20*N plus the sizes of all
// blocks before it.
//
// The writer rewrites the offset of every record it copies, in the source
// archive's memory, to its place in the new file, so the caller must clear
// every source archive before using it again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "archive/block_archive.h"
#include "archive/sinks.h"
#include "archive/sort_key.h"
#include "archive/status.h"

namespace archive {

class WritableFile;

// The archives a BuildOrder's keys refer to, and the rule that turns a key
// into an archive and an index position.
class BlockSource {
public:
    // Plain keys: every key names a record of this one archive.
    explicit BlockSource(BlockArchive& only) : existing_(&only), patch_(&only) {}
    // Merge keys: origin 'P' names the patch archive, any other the
    // existing archive.
    BlockSource(BlockArchive& existing, BlockArchive& patch)
        : existing_(&existing), patch_(&patch) {}

    BlockArchive& archiveOf(const SortKey& key) const {
        return key.origin == SortKey::kPatch ? *patch_ : *existing_;
    }
    // The record a key stands for, or nullptr if it does not exist.
    IndexEntry* resolve(const SortKey& key) const { return archiveOf(key).entryAt(key.position); }

private:
    BlockArchive* existing_;
    BlockArchive* patch_;
};

struct [[nodiscard]] WriteResult {
    // False when any write or flush of the output failed, or the archive
    // would exceed the largest size a 32-bit offset can address. The
    // output is then incomplete and must not replace anything.
    bool ok = true;
    // Blocks whose source delivered fewer than size bytes (the record ran
    // past the end of its file, or a read failed); the missing bytes were
    // written as zeros so the layout above still holds.
    std::int32_t shortBlocks = 0;
    // What went wrong, for diagnostics; empty when ok.
    std::string error;
    // When a call on the output failed: what the file layer said (the
    // output's path and the cause). Ok when the failure was another.
    Status status;
};

// The bytes of blocks that come from files of their own rather than from an
// archive (the block files an author names), for ArchiveWriter::writeBlocks.
class BlockFeed {
public:
    virtual ~BlockFeed() = default;
    // Delivers the next bytes of block k into buffer, at most count of them:
    // how many, 0 once the block has ended, or -1 when it cannot be read.
    // The writer asks for the blocks in order, each from its start, and once
    // more after it has the block's size, expecting 0: a block must hold
    // exactly the size its record gives.
    virtual std::int64_t read(std::size_t k, void* buffer, std::size_t count) = 0;
};

class ArchiveWriter {
public:
    // Writes the whole archive to out, which must be empty and positioned
    // at its start. Sets progress position k + 1 after the k-th block and
    // nothing else on progress. Does not close out. Every key must resolve
    // to an existing record.
    static WriteResult write(WritableFile& out, const BuildOrder& order,
                             const BlockSource& source, ProgressSink& progress);

    // Writes an archive of new blocks in the same layout: records in the
    // order given (their offsets are ignored; each gets its block's place),
    // every size > 0, and the k-th block's bytes from blocks.read(k, ...).
    // Fails, the output incomplete, when the archive would exceed
    // kMaxArchiveSize (nothing is written then), a write or flush of the
    // output fails, or a block cannot be read or does not hold exactly its
    // size (shortBlocks stays 0). Sets progress position k + 1 after the
    // k-th block. Does not close out.
    static WriteResult writeBlocks(WritableFile& out, std::span<const IndexEntry> records,
                                   BlockFeed& blocks, ProgressSink& progress);
};

}  // namespace archive
