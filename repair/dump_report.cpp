#include "repair/dump_report.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "repair/repair_operation.h"

namespace repair {

namespace {

constexpr std::string_view kEol = "\r\n";
constexpr std::size_t kChunkSize = 1 << 20;
// Longest record line: 12 + 4 * 15 + 4 + 1 + 2 bytes.
constexpr std::size_t kRecordLineSize = 79;
// A record line after its name column, before any number or flag is put in.
constexpr std::string_view kBlankLineTail =
    "                                                                 \r\n";
static_assert(kBlankLineTail.size() == kRecordLineSize - 12);
constexpr std::string_view kShortRuler = "---------------------------";
constexpr std::string_view kLongRuler =
    "-----------------------------------------------------------------------------";

// Collects the report in one large buffer and hands it on in chunks.
class ChunkWriter {
public:
    explicit ChunkWriter(const ReportOutput& out)
        : out_(out), buffer_(std::make_unique<char[]>(kChunkSize)) {}

    // Room for at least n more bytes (n <= kChunkSize); false once the
    // output has failed.
    bool reserve(std::size_t n) {
        if (used_ + n > kChunkSize) return flush();
        return ok_;
    }
    // Appends s, handing full chunks on as it goes; for texts of any length.
    void append(std::string_view s) {
        while (ok_ && !s.empty()) {
            if (used_ == kChunkSize && !flush()) return;
            const std::size_t n = std::min(s.size(), kChunkSize - used_);
            std::memcpy(buffer_.get() + used_, s.data(), n);
            used_ += n;
            s.remove_prefix(n);
        }
    }
    void line(std::string_view s) {
        append(s);
        append(kEol);
    }
    // The next n bytes of the buffer, counted as written; reserve(n) first.
    char* extend(std::size_t n) {
        char* p = buffer_.get() + used_;
        used_ += n;
        return p;
    }
    bool flush() {
        if (ok_ && used_ != 0) ok_ = out_(std::string_view(buffer_.get(), used_));
        used_ = 0;
        return ok_;
    }

private:
    const ReportOutput& out_;
    std::unique_ptr<char[]> buffer_;
    std::size_t used_ = 0;
    bool ok_ = true;
};

// "00" to "99".
constexpr std::array<char, 200> kDigitPairs = [] {
    std::array<char, 200> t{};
    for (int i = 0; i < 100; ++i) {
        t[static_cast<std::size_t>(2 * i)] = static_cast<char>('0' + i / 10);
        t[static_cast<std::size_t>(2 * i + 1)] = static_cast<char>('0' + i % 10);
    }
    return t;
}();

// Writes v as a signed decimal number ending just before end, over bytes
// that are already blank, as "%*d" would for a number that fits its column.
//
// The magnitude is turned once into a fixed-point fraction whose upper 32
// bits are its first two digits; each further pair comes out of the lower
// bits by one multiplication by 100, instead of a division per pair.
inline void putDigitsBefore(char* end, std::int32_t v) {
    const std::uint32_t u =
        v < 0 ? 0u - static_cast<std::uint32_t>(v) : static_cast<std::uint32_t>(v);
    if (u >= 100000000) {
        // The ninth and tenth digits on their own; the other eight as below.
        const std::uint32_t top = u / 100000000;
        // Here the low eight may start with zeros, so the fraction keeps
        // all 48 bits.
        std::uint64_t t = std::uint64_t{u - top * 100000000} * 281474978;  // as below
        char* const firstDigit = top < 10 ? end - 9 : end - 10;
        if (top < 10)
            *firstDigit = static_cast<char>('0' + top);
        else
            std::memcpy(firstDigit, &kDigitPairs[top * 2], 2);
        for (char* p = end - 8; p != end; p += 2) {
            std::memcpy(p, &kDigitPairs[(t >> 48) * 2], 2);
            t = (t & 0xFFFFFFFFFFFF) * 100;
        }
        if (v < 0) firstDigit[-1] = '-';
        return;
    }
    std::uint64_t t;
    int pairs;
    if (u < 100) {
        t = std::uint64_t{u} << 32, pairs = 1;
    } else if (u < 10000) {
        t = std::uint64_t{u} * 42949673, pairs = 2;  // 2^32 / 10^2, rounded up
    } else if (u < 1000000) {
        t = std::uint64_t{u} * 429497, pairs = 3;  // 2^32 / 10^4, rounded up
    } else {
        t = (std::uint64_t{u} * 281474978) >> 16, pairs = 4;  // 2^48 / 10^6, rounded up, plus 1
    }
    char* p = end - 2 * pairs;
    const auto first = static_cast<std::uint32_t>(t >> 32);
    char* const firstDigit = first < 10 ? p + 1 : p;
    if (first < 10)
        *firstDigit = static_cast<char>('0' + first);
    else
        std::memcpy(p, &kDigitPairs[first * 2], 2);
    for (int i = 1; i < pairs; ++i) {
        p += 2;
        t = (t & 0xFFFFFFFF) * 100;
        std::memcpy(p, &kDigitPairs[(t >> 32) * 2], 2);
    }
    if (v < 0) firstDigit[-1] = '-';
}

// The name column of each counter slot, and 12 blanks (last) for an
// unrecognised identifier.
std::array<std::array<char, 12>, archive::kFileIdCount + 1> nameColumns() {
    std::array<std::array<char, 12>, archive::kFileIdCount + 1> columns{};
    for (auto& c : columns) c.fill(' ');
    for (const archive::FileIdInfo& info : archive::FileIdTable) {
        const std::size_t len = std::strlen(info.name);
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

    // Lines 1 to 28. The path may be of any length; the rest fits in 4 KiB.
    w.append("File:     ");
    w.line(pathText);
    if (!w.reserve(4096)) return false;
    w.append("Records:  ");
    w.line(std::to_string(n));
    w.line("");
    w.line("        File         Blocks");
    w.line(kShortRuler);
    for (const archive::FileIdInfo& info : archive::FileIdTable) {
        char* row = w.extend(29);
        std::memcpy(row, columns[static_cast<std::size_t>(info.slot)].data(), 12);
        std::memset(row + 12, ' ', 15);
        putDigitsBefore(row + 27, archive.blocksOfFile(info.id));
        row[27] = '\r';
        row[28] = '\n';
    }
    w.line(kShortRuler);
    w.line("");
    w.line("        File          Block         Offset           Size          Extra    E");
    w.line(kLongRuler);

    // One line per record, in index order.
    const std::int64_t fileLength = archive.fileSize();
    const archive::IndexEntry* index = archive.index();
    for (std::int32_t i = 0; i < n; ++i) {
        if (!w.reserve(kRecordLineSize)) return false;
        const archive::IndexEntry& e = index[i];
        const int slot = archive::counterSlot(e.file);
        const std::size_t column =
            static_cast<std::size_t>(slot < 0 ? archive::kFileIdCount : slot);
        char* p = w.extend(kRecordLineSize);
        std::memcpy(p, columns[column].data(), 12);
        std::memcpy(p + 12, kBlankLineTail.data(), kBlankLineTail.size());
        putDigitsBefore(p + 27, e.block);
        putDigitsBefore(p + 42, e.offset);
        putDigitsBefore(p + 57, e.size);
        putDigitsBefore(p + 72, e.extra);
        if (!archive.isValidEntry(i, fileLength)) p[76] = 'E';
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
    out.flush();
    return written && static_cast<bool>(out);
}

DumpReport::DumpReport(std::filesystem::path openedPath, const archive::BlockArchive& archive,
                       SavePathChooser& chooser, archive::FileSystem& fs)
    : openedPath_(std::move(openedPath)), archive_(archive), chooser_(chooser), fs_(fs) {}

DumpReport::DumpReport(const OpenedArchive& opened, SavePathChooser& chooser, archive::FileSystem& fs)
    : DumpReport(opened.path(), opened.archive(), chooser, fs) {}

DumpReport::Result DumpReport::run() {
    using Kind = archive::UserMessage::Kind;
    if (openedPath_.empty())
        return {Outcome::NothingLoaded, {Kind::Error, "No verdata loaded!"},
                archive::Status::failure(archive::StatusCode::Failed, {}, "no archive is opened")};
    const std::optional<std::filesystem::path> chosen = chooser_.chooseSavePath();
    if (!chosen) return {Outcome::Cancelled, {}, {}};

    auto fail = [](archive::Status why) {
        return Result{Outcome::Failed, {Kind::Error, "Verdata dumping failed!"}, std::move(why)};
    };
    // Creating the report would empty the very archive it describes.
    if (fs_.sameFile(*chosen, openedPath_))
        return fail(archive::Status::failure(archive::StatusCode::Failed, *chosen,
                                             "is the opened archive itself"));

    errno = 0;
    std::unique_ptr<archive::WritableFile> file = fs_.createForWrite(*chosen);
    if (!file) return fail(archive::Status::fromSystemError(errno, *chosen));
    // The report is never synced; the system writes it back in its own time.
    file->setEarlyWriteback(false);
    int error = 0;
    const bool written = writeReport(pathText(openedPath_), archive_, [&file, &error](std::string_view chunk) {
        errno = 0;
        if (file->write(chunk.data(), chunk.size())) return true;
        error = errno;
        return false;
    });
    errno = 0;
    const bool closed = file->close();
    if (written && !closed) error = errno;
    file.reset();
    if (!written || !closed) {
        (void)fs_.remove(*chosen);
        return fail(archive::Status::fromSystemError(error, *chosen));
    }
    return {Outcome::Dumped, {Kind::Done, "VERDATA SUCCESSFULLY DUMPED"}, {}};
}

}  // namespace repair
