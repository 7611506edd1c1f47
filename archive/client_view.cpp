/*
 * One forward pass assigns each valid entry's position into an ordered map, so a pair found at
 * positions 3 and 7 ends up as 7.
 */
#include "archive/client_view.h"

namespace archive {

std::map<BlockId, std::int32_t> clientView(const BlockArchive& archive) {
    std::map<BlockId, std::int32_t> view;
    const std::int64_t length = archive.fileSize();
    for (std::int32_t i = 0; i < archive.recordCount(); ++i) {
        if (!archive.isValidEntry(i, length)) continue;
        const IndexEntry* e = archive.entryAt(i);
        view[{e->file, e->block}] = i;  // a later position wins
    }
    return view;
}

}  // namespace archive
