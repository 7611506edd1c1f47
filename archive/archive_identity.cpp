/*
 * Fingerprints an archive file by its stamp and a hash of its header and index, and later tells
 * whether the file at that path still matches. identityOf takes the fingerprint; checkUnchanged
 * opens the path afresh and compares the stamps before it spends a read on the index. Both go
 * through hashIndexOf, which feeds an IndexHasher piece by piece, so the two hashes are
 * comparable.
 */
#include "archive/archive_identity.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "archive/index_entry.h"

namespace archive {
namespace {

// Both multipliers are odd, so multiplying by them modulo 2^64 can be undone and loses no bits.
constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;

// Starts at p[7], so p[0] ends up lowest: the bytes 01 02 00... give 0x0201 whatever the machine's
// byte order, and p needs no alignment.
std::uint64_t load64(const unsigned char* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// n must be 1 to 63; at 0 the right shift would be by 64, which is undefined.
std::uint64_t rotl(std::uint64_t v, int n) { return (v << n) | (v >> (64 - n)); }

std::uint64_t mix(std::uint64_t lane, std::uint64_t word) {
    lane += word * kPrime2;
    lane = rotl(lane, 31);
    return lane * kPrime1;
}

}  // namespace

void IndexHasher::block(const unsigned char* p) {
    for (int i = 0; i < 4; ++i) lanes_[i] = mix(lanes_[i], load64(p + 8 * i));
}

void IndexHasher::update(const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    total_ += size;
    // Fewer than 32 bytes are pending between calls. With 20 pending and 50 arriving, 12 complete
    // the block, 32 are hashed straight from the caller's memory and 6 are kept.
    if (pendingSize_ != 0) {
        const std::size_t take = std::min(size, sizeof pending_ - pendingSize_);
        std::memcpy(pending_ + pendingSize_, p, take);
        pendingSize_ += take;
        p += take;
        size -= take;
        // The input is used up here; going on would set pendingSize_ to 0 and lose the gathered
        // bytes.
        if (pendingSize_ < sizeof pending_) return;
        block(pending_);
        pendingSize_ = 0;
    }
    for (; size >= sizeof pending_; p += sizeof pending_, size -= sizeof pending_) block(p);
    std::memcpy(pending_, p, size);
    pendingSize_ = size;
}

// Changes no state, so more bytes may be fed afterwards.
std::uint64_t IndexHasher::value() const {
    std::uint64_t h = rotl(lanes_[0], 1) + rotl(lanes_[1], 7) + rotl(lanes_[2], 12) + rotl(lanes_[3], 18);
    h ^= total_ * kPrime1;
    for (std::size_t i = 0; i < pendingSize_; ++i) h = (h ^ pending_[i]) * kPrime1;
    // Multiplication carries only upwards; these shifts bring the high bits back down.
    h ^= h >> 33;
    h *= kPrime2;
    h ^= h >> 29;
    return h;
}

namespace {

// The hash of the header and index of file (size bytes long when its stamp
// was taken), read from the disk; path names it in a failure.
Status hashIndexOf(const ReadableFile& file, std::int64_t size, const std::filesystem::path& path,
                   std::uint64_t& hash) {
    IndexHasher hasher;
    std::vector<unsigned char> buffer(std::size_t{1} << 20);
    const ReadResult headerRead = file.readAt(0, buffer.data(), kHeaderSize);
    if (headerRead.error != 0) return Status::fromSystemError(headerRead.error, path);
    hasher.update(buffer.data(), headerRead.bytes);
    if (headerRead.bytes == kHeaderSize) {
        const std::int32_t count = decodeInt32(buffer.data());
        // Never more than the file holds, so a hostile count reads no
        // further than the end.
        std::int64_t left =
            count > 0 ? std::min<std::int64_t>(std::int64_t{count} * kEntrySize, size - kHeaderSize) : 0;
        for (std::int64_t at = kHeaderSize; left > 0;) {
            const auto want = static_cast<std::size_t>(std::min<std::int64_t>(left, buffer.size()));
            const ReadResult got = file.readAt(at, buffer.data(), want);
            if (got.error != 0) return Status::fromSystemError(got.error, path);
            hasher.update(buffer.data(), got.bytes);
            // The file ended before the stamped size: the hash covers what was read, and that is
            // no error.
            if (got.bytes < want) break;
            at += static_cast<std::int64_t>(got.bytes);
            left -= static_cast<std::int64_t>(got.bytes);
        }
    }
    hash = hasher.value();
    return {};
}

Status changedSinceOpened(const std::filesystem::path& path) {
    return Status::failure(StatusCode::Changed, path, "changed since it was opened");
}

}  // namespace

Status identityOf(const std::filesystem::path& path, FileSystem& fs, ArchiveIdentity& identity) {
    // After a failed open the caller holds an empty identity, not an earlier one.
    identity = {};
    OpenResult opened = fs.openRead(path);
    if (!opened.file) return std::move(opened.status);
    if (const std::optional<FileStamp> stamp = opened.file->stamp()) identity.stamp = *stamp;
    return hashIndexOf(*opened.file, identity.stamp.size, path, identity.indexHash);
}

Status checkUnchanged(const std::filesystem::path& path, const ArchiveIdentity& loaded, FileSystem& fs) {
    OpenResult opened = fs.openRead(path);
    if (!opened.file) {
        // Only a missing file counts as changed; other open failures keep their own status.
        if (opened.status.code() == StatusCode::NotFound)
            return Status::failure(StatusCode::Changed, path, "changed since it was opened (it is gone)");
        return std::move(opened.status);
    }
    // Another stamp says enough; the index is read only when the stamp
    // alone cannot tell.
    const FileStamp stamp = opened.file->stamp().value_or(FileStamp{});
    if (stamp != loaded.stamp) return changedSinceOpened(path);
    std::uint64_t hash = 0;
    // The stamps are equal here, so both hashes were bounded by the same size.
    if (Status read = hashIndexOf(*opened.file, stamp.size, path, hash); !read) return read;
    if (hash != loaded.indexHash) return changedSinceOpened(path);
    return {};
}

}  // namespace archive
