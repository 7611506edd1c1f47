// ArchiveIdentity: what an archive was loaded from, so that an operation
// can tell, before it reads a block and again before it replaces anything,
// whether the file under the name still holds what was loaded.
//
// The stamp alone (device, file number, size, modification and change
// times) misses a rewrite within one tick of the file system's clock, and a
// program may set the modification time back; the hash of the header and
// the index catches a rewrite that changed them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "archive/file_system.h"
#include "archive/status.h"

namespace archive {

struct ArchiveIdentity {
    FileStamp stamp;
    // Of the header's 4 bytes and the index's 20 bytes a record, as stored.
    std::uint64_t indexHash = 0;
    bool operator==(const ArchiveIdentity&) const = default;
};

// A hash of bytes fed in pieces; the same bytes give the same value however
// they are cut. Fast enough for an index of millions of records.
class IndexHasher {
public:
    void update(const void* data, std::size_t size);
    std::uint64_t value() const;

private:
    void block(const unsigned char* p);

    std::uint64_t lanes_[4] = {0x9E3779B97F4A7C15ull, 0xC2B2AE3D27D4EB4Full, 0x165667B19E3779F9ull,
                               0x27D4EB2F165667C5ull};
    unsigned char pending_[32] = {};
    std::size_t pendingSize_ = 0;
    std::uint64_t total_ = 0;
};

// The identity of the archive at path as it is now: the stamp of the file
// opened there and the hash of its header and index. A file that does not
// hold a whole index (too short, a negative count) is hashed as far as it
// goes. The status says why the file could not be opened or read.
Status identityOf(const std::filesystem::path& path, FileSystem& fs, ArchiveIdentity& identity);

// Ok when the file at path is the one an archive was loaded from (loaded);
// otherwise Changed, "PATH: changed since it was opened", or why it could
// not be looked at.
Status checkUnchanged(const std::filesystem::path& path, const ArchiveIdentity& loaded, FileSystem& fs);

}  // namespace archive
