/*
 * Builds archive images in memory, decodes their index again, and supplies the scratch folders,
 * file access and recorders that tests use around them. archiveWithBlocks() works out the offsets
 * and hands its records to archiveBytes(), which writes the count, the encoded records and then
 * the data. recordsOf() walks that same layout backwards. The recorders append one line per report
 * to a public vector, so tests can compare whole sequences.
 */
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <limits>
#include <random>

namespace testing_support {

namespace fs = std::filesystem;

TempDir::TempDir() {
    static std::mt19937_64 rng{std::random_device{}()};
    const fs::path base = fs::temp_directory_path();
    for (;;) {
        fs::path candidate = base / ("blocktest-" + std::to_string(rng()));
        std::error_code ec;
        // True only when this call made the folder, so a name already taken leads to another draw
        // and two objects never share a folder.
        if (fs::create_directory(candidate, ec)) {
            path_ = candidate;
            return;
        }
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    // A test may have taken away rights on the folder; the owner's are added back first, since
    // removing entries needs them. Errors go to ec because a destructor must not throw.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

bool fileExists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

Bytes int32Bytes(std::int32_t v) {
    Bytes b(4);
    archive::encodeInt32(b.data(), v);
    return b;
}

Bytes archiveBytes(const std::vector<archive::IndexEntry>& records, const Bytes& data) {
    Bytes out = int32Bytes(static_cast<std::int32_t>(records.size()));
    for (const auto& e : records) {
        unsigned char rec[archive::kEntrySize];
        archive::encodeEntry(rec, e);
        out.insert(out.end(), rec, rec + archive::kEntrySize);
    }
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

Bytes archiveWithBlocks(const std::vector<Block>& blocks) {
    std::vector<archive::IndexEntry> records;
    Bytes data;
    // Offsets count from the start of the image: 4 bytes of count, then 20 per record, which must
    // match archive::kEntrySize. Two blocks of 3 and 5 bytes get offsets 44 and 47.
    std::int32_t offset = static_cast<std::int32_t>(4 + 20 * blocks.size());
    for (const auto& b : blocks) {
        const auto size = static_cast<std::int32_t>(b.bytes.size());
        records.push_back({b.file, b.block, offset, size, b.extra});
        data.insert(data.end(), b.bytes.begin(), b.bytes.end());
        offset += size;
    }
    return archiveBytes(records, data);
}

long fileResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = -1;
    while (status >> key) {
        if (key == "RssFile:") {
            status >> value;
            break;
        }
        // Skips the rest of the line, so the next key read is the first word of a line.
        status.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return value;
}

Bytes pattern(std::size_t n, unsigned seed) {
    Bytes b(n);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& c : b) {
        x = x * 1103515245u + 12345u;
        c = static_cast<unsigned char>(x >> 16);
    }
    return b;
}

std::vector<archive::IndexEntry> recordsOf(const Bytes& image) {
    std::vector<archive::IndexEntry> out;
    if (image.size() < 4) {
        ADD_FAILURE() << "archive image shorter than 4 bytes";
        return out;
    }
    const std::int32_t n = archive::decodeInt32(image.data());
    // The sign is tested first, because a negative n cast to size_t would become huge. Two records
    // need at least 44 bytes; anything beyond is block data and is accepted.
    if (n < 0 || 4 + 20 * static_cast<std::size_t>(n) > image.size()) {
        ADD_FAILURE() << "archive image announces " << n << " records but has " << image.size()
                      << " bytes";
        return out;
    }
    for (std::int32_t i = 0; i < n; ++i)
        out.push_back(archive::decodeEntry(image.data() + 4 + 20 * static_cast<std::size_t>(i)));
    return out;
}

void RecordingProgress::setStatusText(std::string_view text) {
    events.push_back("status " + std::string(text));
}
void RecordingProgress::setRange(std::int32_t n) {
    events.push_back("range " + std::to_string(n));
    events.push_back("pos 0");
}
void RecordingProgress::setPosition(std::int32_t position) {
    events.push_back("pos " + std::to_string(position));
}

void RecordingMessages::showError(std::string_view text) {
    messages.push_back("error: " + std::string(text));
}
void RecordingMessages::showDone(std::string_view text) {
    messages.push_back("done: " + std::string(text));
}

}  // namespace testing_support
