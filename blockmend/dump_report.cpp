/*
 * Writes a text report of an archive's index: a header, a table of record counts per file, and a
 * fixed-width line for each record. DumpReport::run() settles the target path and owns the file,
 * while writeReport() formats the text through ChunkWriter, which passes it to an output callback
 * in large pieces. A false from the callback travels back through the writer and writeReport() to
 * run(), which then removes the incomplete file.
 */
#include "blockmend/dump_report.h"

#include <array>
#include <cstring>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "blockmend/repair_operation.h"

namespace blockmend {

namespace {

constexpr std::string_view kEol = "\r\n";
constexpr std::size_t kChunkSize = 1 << 20;
// Longest record line: 12 + 4 * 15 + 4 + 1 + 2 bytes.
constexpr std::size_t kRecordLineSize = 79;
constexpr std::string_view kShortRuler = "---------------------------";
constexpr std::string_view kLongRuler =
    "-----------------------------------------------------------------------------";

// Collects the report in one large buffer and hands it on in chunks.
class ChunkWriter {
public:
    explicit ChunkWriter(const ReportOutput& out) : out_(out) { buffer_.reserve(kChunkSize); }

    // Room for at least n more bytes; false once the output has failed.
    bool reserve(std::size_t n) {
        // Flushing early keeps the buffer within the capacity reserved by the constructor. 13273
        // record lines of 79 bytes take 1048567 bytes; one more would pass 1048576, so the buffer
        // is emptied first.
        if (buffer_.size() + n > kChunkSize) return flush();
        return ok_;
    }
    void append(std::string_view s) { buffer_.insert(buffer_.end(), s.begin(), s.end()); }
    void line(std::string_view s) {
        append(s);
        append(kEol);
    }
    // Grows the buffer by n bytes and returns where they start.
    char* extend(std::size_t n) {
        // The returned pointer is good only until the buffer grows again, so callers fill all n
        // bytes before the next append() or extend().
        buffer_.resize(buffer_.size() + n);
        return buffer_.data() + buffer_.size() - n;
    }
    bool flush() {
        if (ok_ && !buffer_.empty()) ok_ = out_(std::string_view(buffer_.data(), buffer_.size()));
        // The buffer is dropped on failure too, and ok_ then stays false, so the callback is not
        // called again.
        buffer_.clear();
        return ok_;
    }

private:
    const ReportOutput& out_;
    std::vector<char> buffer_;
    bool ok_ = true;
};

// Writes v right-aligned into the width bytes at field, blank-padded on the
// left, as "%*d" would for a number that fits.
void putRight(char* field, int width, std::int32_t v) {
    char* p = field + width;
    // Negating in unsigned arithmetic also covers the lowest value: -2147483648 becomes
    // 2147483648, which a signed 32-bit negation could not hold.
    std::uint32_t u = v < 0 ? 0u - static_cast<std::uint32_t>(v) : static_cast<std::uint32_t>(v);
    // Digits are written from the right, at least one, so 0 still prints. For -42 in width 15 the
    // digits land at offsets 14 and 13, the sign at 12, and 12 blanks fill the rest. The width
    // must have room for the sign and digits; 11 bytes are enough for a 32-bit value.
    do {
        *--p = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u != 0);
    if (v < 0) *--p = '-';
    std::memset(field, ' ', static_cast<std::size_t>(p - field));
}

// The name column of each counter slot, and 12 blanks (last) for an
// unrecognised identifier.
std::array<std::array<char, 12>, archive::kFileIdCount + 1> nameColumns() {
    std::array<std::array<char, 12>, archive::kFileIdCount + 1> columns{};
    for (auto& c : columns) c.fill(' ');
    for (const archive::FileIdInfo& info : archive::FileIdTable) {
        const std::size_t len = std::strlen(info.name);
        // Right-aligns the name: one of seven characters starts at offset 5. A name may have at
        // most 12 characters, or 12 - len would wrap round.
        std::memcpy(columns[static_cast<std::size_t>(info.slot)].data() + (12 - len), info.name,
                    len);
    }
    return columns;
}

}  // namespace

bool writeReport(std::string_view pathText, const archive::BlockArchive& archive,
                 const ReportOutput& out) {
    ChunkWriter w(out);
    const std::int32_t n = archive.recordCount();
    static const auto columns = nameColumns();

    // Lines 1 to 28. The path may be long; everything else is short.
    if (!w.reserve(pathText.size() + 4096)) return false;
    w.append("File:     ");
    w.line(pathText);
    w.append("Records:  ");
    w.line(std::to_string(n));
    w.line("");
    w.line("        File         Blocks");
    w.line(kShortRuler);
    for (const archive::FileIdInfo& info : archive::FileIdTable) {
        char* row = w.extend(27);
        std::memcpy(row, columns[static_cast<std::size_t>(info.slot)].data(), 12);
        putRight(row + 12, 15, archive.blocksOfFile(info.id));
        w.append(kEol);
    }
    w.line(kShortRuler);
    w.line("");
    w.line("        File          Block         Offset           Size          Extra    E");
    w.line(kLongRuler);

    // One line per record, in index order.
    const std::int64_t fileLength = archive.fileSize();
    // The file length was read once before the loop, so all records are judged against the same
    // value. With no records the loop is skipped and the closing ruler directly follows the
    // opening one.
    for (std::int32_t i = 0; i < n; ++i) {
        if (!w.reserve(kRecordLineSize)) return false;
        const archive::IndexEntry& e = *archive.entryAt(i);
        const int slot = archive::counterSlot(e.file);
        const std::size_t column =
            static_cast<std::size_t>(slot < 0 ? archive::kFileIdCount : slot);
        char* p = w.extend(kRecordLineSize);
        std::memcpy(p, columns[column].data(), 12);
        putRight(p + 12, 15, e.block);
        putRight(p + 27, 15, e.offset);
        putRight(p + 42, 15, e.size);
        putRight(p + 57, 15, e.extra);
        std::memcpy(p + 72, "    ", 4);
        p[76] = archive.isValidEntry(i, fileLength) ? ' ' : 'E';
        p[77] = '\r';
        p[78] = '\n';
    }

    if (!w.reserve(256)) return false;
    w.line(kLongRuler);
    w.line("Note: E - Invalid block");
    return w.flush();
}

bool writeReport(std::string_view pathText, const archive::BlockArchive& archive,
                 std::ostream& out) {
    const bool written = writeReport(pathText, archive, [&out](std::string_view chunk) {
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        return static_cast<bool>(out);
    });
    // A stream may hold data back and fail only when flushed, so its state is tested again after
    // this.
    out.flush();
    return written && static_cast<bool>(out);
}

DumpReport::DumpReport(std::filesystem::path openedPath, const archive::BlockArchive& archive,
                       SavePathChooser& chooser, archive::MessageSink& messages,
                       archive::FileSystem& fs)
    : openedPath_(std::move(openedPath)),
      archive_(archive),
      chooser_(chooser),
      messages_(messages),
      fs_(fs) {}

DumpReport::Outcome DumpReport::run() {
    if (openedPath_.empty()) {
        messages_.showError("No verdata loaded!");
        return Outcome::NothingLoaded;
    }
    const std::optional<std::filesystem::path> chosen = chooser_.chooseSavePath();
    if (!chosen) return Outcome::Cancelled;

    auto fail = [this] {
        messages_.showError("Verdata dumping failed!");
        return Outcome::Failed;
    };
    // Creating the report would empty the very archive it describes.
    if (fs_.sameFile(*chosen, openedPath_)) return fail();

    std::unique_ptr<archive::WritableFile> file = fs_.createForWrite(*chosen);
    if (!file) return fail();
    const bool written = writeReport(pathText(openedPath_), archive_, [&file](std::string_view chunk) {
        return file->write(chunk.data(), chunk.size());
    });
    // Closing can still fail after the writes succeeded, so both results count. The file object is
    // released before remove(), because Windows normally refuses to delete a file that is open.
    const bool closed = file->close();
    file.reset();
    if (!written || !closed) {
        (void)fs_.remove(*chosen);
        return fail();
    }
    messages_.showDone("VERDATA SUCCESSFULLY DUMPED");
    return Outcome::Dumped;
}

}  // namespace blockmend
