// The on-disk layout of a block archive, described once.
//
//   offset 0          4 bytes    record count N
//   offset 4          20 * N     index: N records in file order
//   offset 4 + 20*N   rest       block data addressed by the records
//
// Every integer is a signed 32-bit little-endian value, whatever the host.
// Reader and writer both encode and decode through the functions here,
// field by field, never by copying a struct.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace archive {

inline constexpr std::size_t kHeaderSize = 4;
inline constexpr std::size_t kEntrySize = 20;
// File positions are signed 32-bit values: no archive is longer than this.
inline constexpr std::int64_t kMaxArchiveSize = 2147483647;

// What the 32-bit positions see of a file of length bytes: a longer file
// reads as the longest one. -1 (not known) stays -1.
constexpr std::int64_t addressableLength(std::int64_t length) {
    return length < 0 ? -1 : length > kMaxArchiveSize ? kMaxArchiveSize : length;
}

// One index record. The same five fields, in the same order, as on disk.
struct IndexEntry {
    std::int32_t file = 0;    // data-file identifier, see FileIdTable
    std::int32_t block = 0;   // block number within that data file
    std::int32_t offset = 0;  // absolute position of the block's first byte
    std::int32_t size = 0;    // length of the block in bytes
    std::int32_t extra = 0;   // opaque, carried unchanged

    friend bool operator==(const IndexEntry&, const IndexEntry&) = default;
};

inline std::int32_t decodeInt32(const unsigned char* p) {
    const std::uint32_t v = static_cast<std::uint32_t>(p[0]) |
                            (static_cast<std::uint32_t>(p[1]) << 8) |
                            (static_cast<std::uint32_t>(p[2]) << 16) |
                            (static_cast<std::uint32_t>(p[3]) << 24);
    return static_cast<std::int32_t>(v);
}

inline void encodeInt32(unsigned char* p, std::int32_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    if constexpr (std::endian::native == std::endian::little) {
        // One store: the compiler does not always merge the four below.
        std::memcpy(p, &v, sizeof v);
        return;
    }
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

// Decodes the 20 bytes at p.
inline IndexEntry decodeEntry(const unsigned char* p) {
    return IndexEntry{decodeInt32(p), decodeInt32(p + 4), decodeInt32(p + 8),
                      decodeInt32(p + 12), decodeInt32(p + 16)};
}

// Encodes e into the 20 bytes at p.
inline void encodeEntry(unsigned char* p, const IndexEntry& e) {
    encodeInt32(p, e.file);
    encodeInt32(p + 4, e.block);
    encodeInt32(p + 8, e.offset);
    encodeInt32(p + 12, e.size);
    encodeInt32(p + 16, e.extra);
}

}  // namespace archive
