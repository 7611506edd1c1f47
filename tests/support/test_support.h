// Small helpers for tests: a temporary folder, archive images built from a
// few records, and sinks that record what an operation reports.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/index_entry.h"
#include "archive/sinks.h"

namespace testing_support {

using Bytes = std::vector<unsigned char>;

// A fresh empty folder, removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

Bytes readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const Bytes& bytes);
void writeFile(const std::filesystem::path& path, const std::string& text);
bool fileExists(const std::filesystem::path& path);

// Builds an archive image: count, the records as given, then data appended
// behind the index. Offsets are whatever the records say.
Bytes archiveBytes(const std::vector<archive::IndexEntry>& records, const Bytes& data = {});

// A block of the image that archiveWithBlocks() builds.
struct Block {
    std::int32_t file;
    std::int32_t block;
    Bytes bytes;
    std::int32_t extra = 0;
};

// Builds an archive whose records point at their blocks, laid out back to
// back behind the index in the given order.
Bytes archiveWithBlocks(const std::vector<Block>& blocks);

// count N as 4 little-endian bytes.
Bytes int32Bytes(std::int32_t v);

// The pages of files that this process holds now, in KiB (Linux; -1
// elsewhere).
long fileResidentKiB();

// Deterministic filler: n bytes derived from seed.
Bytes pattern(std::size_t n, unsigned seed);

// Decodes an archive image: the records of its index. Fails the current
// test (and returns what it could read) when the image is malformed.
std::vector<archive::IndexEntry> recordsOf(const Bytes& image);

// Records what an operation reports, in order, as readable lines:
//   "status Sorting blocks...", "range 4", "pos 0", ...
// setRange records "range n" followed by "pos 0".
class RecordingProgress final : public archive::ProgressSink {
public:
    void setStatusText(std::string_view text) override;
    void setRange(std::int32_t n) override;
    void setPosition(std::int32_t position) override;

    std::vector<std::string> events;
};

// Records messages as "error: <text>" or "done: <text>".
class RecordingMessages final : public archive::MessageSink {
public:
    void showError(std::string_view text) override;
    void showDone(std::string_view text) override;

    std::vector<std::string> messages;
};

}  // namespace testing_support
