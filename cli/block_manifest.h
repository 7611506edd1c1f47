// The list of blocks that `blockarc create` puts into a new archive, read
// from a manifest file and/or a folder of block files.
//
// Manifest: a text file, one block per line:
//
//     # file   block  path                 [extra]
//     art.mul  1200   art/1200.bin
//     4        1201   "art/block 1201.bin" -1
//
//   - file: a recognised file identifier, as a number (0-16, 30, 31) or as
//     its data-file name ("art.mul");
//   - block: 0 to 268435454;
//   - path: the block's bytes, relative to the manifest's folder unless
//     absolute; in double quotes when it holds blanks (no escapes);
//   - extra: optional, a signed 32-bit decimal number or 0x followed by up
//     to eight hexadecimal digits; 0 when left out.
//   Fields are separated by blanks or tabs. '#' starts a comment that runs
//   to the end of the line (outside quotes); blank lines are ignored; a
//   trailing "\r" is ignored.
//
// Folder: FOLDER/<file>/<block>.bin holds the bytes of one block, where
// <file> is a file identifier (a number or a data-file name) and <block> a
// block number. An optional FOLDER/<file>/<block>.extra holds its extra
// value as text (same syntax as in a manifest). Plain files directly inside
// FOLDER are ignored (a manifest may live there); anything else that does
// not fit the layout is refused, so a misspelt name is never skipped.
//
// Every block must be a non-empty regular file of at most what an archive
// can hold; an extra file holds at most 64 bytes. A (file, block) pair may be given
// only once across all sources. Errors name the manifest line or the path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "archive/file_system.h"
#include "archive/status.h"

namespace blockarc {

struct BlockSpec {
    std::int32_t file = 0;
    std::int32_t block = 0;
    std::int32_t extra = 0;
    std::filesystem::path path;  // the block's bytes
    std::uintmax_t size = 0;     // measured when the block was added
    std::string origin;          // "MANIFEST:LINE" or the block file's path
};

// Collects the blocks of any number of manifests and folders, refusing
// duplicates across all of them. After the first failure the set is not
// used: every call returns that failure, which says what went wrong and
// where ("list.txt:12: unknown file id 'x'").
class BlockSet {
public:
    // Manifests, block files and extra values are opened through fs, which
    // opens regular files only: a pipe or a device named anywhere is
    // refused rather than waited on or read without end.
    explicit BlockSet(archive::FileSystem& fs = archive::FileSystem::system()) : fs_(fs) {}

    archive::Status addManifest(const std::filesystem::path& manifest);
    // A manifest read from in (standard input), named name in messages, its
    // relative paths taken from base.
    archive::Status addManifest(std::istream& in, const std::string& name,
                                const std::filesystem::path& base);
    archive::Status addFolder(const std::filesystem::path& folder);

    // The blocks ordered by file (in identifier order, so 30 and 31 come
    // after 0 to 16), then block.
    std::vector<BlockSpec> ordered() const;

private:
    archive::Status add(BlockSpec given);
    archive::Status fail(const std::string& where, const std::string& what,
                         archive::StatusCode code = archive::StatusCode::Failed);
    archive::Status fail(archive::Status why);

    archive::FileSystem& fs_;
    std::map<std::pair<std::int32_t, std::int32_t>, BlockSpec> blocks_;
    archive::Status failure_;
};

}  // namespace blockarc
