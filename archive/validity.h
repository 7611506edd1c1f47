// The validity rule: which index records a client uses.
//
// A record is valid when all of these hold, tested in this order:
//   1. file is a recognised identifier (0 to 16, 30 or 31);
//   2. 0 <= block < 0x0FFFFFFF;
//   3. 0 <= offset < the archive file's length;
//   4. size > 0.
// Nothing else is looked at: a block may run past the end of the file, and
// extra is never interpreted.
//
// Everything here is inline: the repair and the merge test every record of
// archives with millions of them.
#pragma once

#include <cstdint>
#include <optional>

#include "archive/file_id_table.h"
#include "archive/index_entry.h"

namespace archive {

// Block numbers lie below this.
inline constexpr std::int32_t kBlockLimit = 0x0FFFFFFF;

// The tests of the rule, in the order they are made.
enum class InvalidField { FileId, Block, Offset, Size };
inline constexpr int kInvalidFieldCount = 4;

constexpr bool isRecognisedFile(std::int32_t file) { return counterSlot(file) >= 0; }

constexpr bool isValidBlockNumber(std::int32_t block) { return block >= 0 && block < kBlockLimit; }

// The first test that e fails in an archive file of fileLength bytes, or
// nothing when e is valid.
constexpr std::optional<InvalidField> firstInvalidField(const IndexEntry& e,
                                                        std::int64_t fileLength) {
    if (!isRecognisedFile(e.file)) return InvalidField::FileId;
    if (!isValidBlockNumber(e.block)) return InvalidField::Block;
    if (e.offset < 0 || e.offset >= fileLength) return InvalidField::Offset;
    if (e.size <= 0) return InvalidField::Size;
    return std::nullopt;
}

// Whether a client uses e, in an archive file of fileLength bytes.
constexpr bool isValid(const IndexEntry& e, std::int64_t fileLength) {
    return !firstInvalidField(e, fileLength).has_value();
}

// Whether e's block ends past the end of a file of fileLength bytes: a
// reader gets fewer bytes than its size. The rule above lets such a record
// be valid; the tools count and mark it apart.
constexpr bool runsPastEnd(const IndexEntry& e, std::int64_t fileLength) {
    return std::int64_t{e.offset} + e.size > fileLength;
}

}  // namespace archive
