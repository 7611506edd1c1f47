// Shared by the fuzz targets: a scratch folder for the images (the archive
// code reads files, not memory), and an independent reading of an image
// against which the library's results are checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "archive/index_entry.h"
#include "archive/sinks.h"

namespace fuzz_support {

using Bytes = std::vector<unsigned char>;

// Stops the run with a message that libFuzzer reports as a crash.
#define FUZZ_CHECK(cond)                                                                  \
    do {                                                                                  \
        if (!(cond)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                 \
        }                                                                                 \
    } while (0)

// One folder per process, in memory where the system offers it.
inline const std::filesystem::path& scratch() {
    struct Folder {
        std::filesystem::path path;
        ~Folder() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    };
    static const Folder folder{[] {
        std::filesystem::path base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
        std::filesystem::path d = base / ("blockfuzz-" + std::to_string(::getpid()));
        std::filesystem::remove_all(d);
        std::filesystem::create_directories(d);
        return d;
    }()};
    return folder.path;
}

// Empties the scratch folder and returns it.
inline const std::filesystem::path& freshScratch() {
    for (const auto& e : std::filesystem::directory_iterator(scratch())) std::filesystem::remove_all(e.path());
    return scratch();
}

inline void writeFile(const std::filesystem::path& p, const unsigned char* data, std::size_t size) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    FUZZ_CHECK(out.good());
}

inline Bytes readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::int32_t int32At(const Bytes& b, std::size_t at) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
                                     static_cast<std::uint32_t>(b[at + 2]) << 16 |
                                     static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// The image read by hand: loads when it has a count that is not negative
// and at least that many whole records behind it.
struct Image {
    bool loads = false;
    std::vector<archive::IndexEntry> records;
    std::int64_t length = 0;
};

inline Image readImage(const Bytes& b) {
    Image img;
    img.length = static_cast<std::int64_t>(b.size());
    if (b.size() < 4) return img;
    const std::int32_t n = int32At(b, 0);
    if (n < 0 || 4 + 20 * static_cast<std::int64_t>(n) > img.length) return img;
    img.loads = true;
    for (std::int32_t i = 0; i < n; ++i) {
        const std::size_t at = 4 + 20 * static_cast<std::size_t>(i);
        img.records.push_back({int32At(b, at), int32At(b, at + 4), int32At(b, at + 8), int32At(b, at + 12),
                               int32At(b, at + 16)});
    }
    return img;
}

inline bool knownFile(std::int32_t f) { return (f >= 0 && f <= 16) || f == 30 || f == 31; }

inline bool validRecord(const archive::IndexEntry& e, std::int64_t length) {
    return knownFile(e.file) && e.block >= 0 && e.block < 0x0FFFFFFF && e.offset >= 0 && e.offset < length &&
           e.size > 0;
}

// The bytes a block holds in an image: what the image has from its offset,
// zeros for what runs past its end.
inline Bytes blockBytes(const Bytes& image, const archive::IndexEntry& e) {
    Bytes out(static_cast<std::size_t>(e.size), 0);
    for (std::size_t k = 0; k < out.size() && static_cast<std::size_t>(e.offset) + k < image.size(); ++k)
        out[k] = image[static_cast<std::size_t>(e.offset) + k];
    return out;
}

// A rebuild of these images writes the sum of the valid blocks' sizes; a
// few bytes of input can name gigabytes of zeros. The targets keep to
// outputs of a size that lets the fuzzer run quickly.
inline constexpr std::int64_t kMaxOutput = 1 << 20;

inline std::int64_t validBytes(const Image& img) {
    std::int64_t sum = 0;
    for (const auto& e : img.records)
        if (validRecord(e, img.length)) sum += e.size;
    return sum;
}

// An output written by the rebuild: loads, every record valid, each block
// inside the file and right behind the one before it, the file exactly as
// long as the index and the blocks.
inline Image checkRebuilt(const Bytes& out) {
    Image img = readImage(out);
    FUZZ_CHECK(img.loads);
    std::int64_t next = 4 + 20 * static_cast<std::int64_t>(img.records.size());
    for (const auto& e : img.records) {
        FUZZ_CHECK(validRecord(e, img.length));
        FUZZ_CHECK(e.offset == next);
        next += e.size;
    }
    FUZZ_CHECK(next == img.length);
    return img;
}

// Counts the messages an operation shows.
class Messages final : public archive::MessageSink {
public:
    void showError(std::string_view) override { ++errors; }
    void showDone(std::string_view) override { ++done; }
    int errors = 0;
    int done = 0;
};

}  // namespace fuzz_support
