// What a game client sees of an archive: for each (file, block) pair that
// has a valid record, the record at the highest index position. A client
// reads the index front to back and a later record replaces an earlier
// one; invalid records it passes over.
#pragma once

#include <cstdint>
#include <map>
#include <utility>

#include "archive/block_archive.h"

namespace archive {

using BlockId = std::pair<std::int32_t, std::int32_t>;  // (file, block)

// The index position a client uses for each (file, block) pair that has a
// valid record, ordered by file and block. Validity is judged against the
// file's length measured once at the start.
std::map<BlockId, std::int32_t> clientView(const BlockArchive& archive);

}  // namespace archive
