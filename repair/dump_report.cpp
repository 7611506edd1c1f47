#include "repair/dump_report.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "archive/file_id_table.h"
#include "archive/validity.h"
#include "repair/repair_operation.h"

namespace repair {

namespace {

constexpr std::string_view kEol = "\r\n";
constexpr std::size_t kChunkSize = 1 << 20;
// Every record line: 12 + 4 * 15 + 4 + 1 + 2 bytes.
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
    // Bytes that fit in the buffer before the next chunk is handed on.
    std::size_t room() const { return kChunkSize - used_; }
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

// The number columns of a record line: signed 32-bit values right-aligned
// in 15 characters. No value needs more than 11 of them (a sign and ten
// digits), so the first four are always blank.
//
// A number is put down from tables as a "0" (the pad) and its ten digits,
// leading zeros included. One subtraction of a mask, chosen by the sign
// and the digit count, then turns the pad and the leading zeros into
// blanks ('0' - 0x10) and, for a negative number, the one just before the
// first digit into the minus sign ('0' - 0x03); no byte is below '0', so
// none borrows from the next. Nothing branches on the value: the report's
// numbers come in every length and sign, and a branch on them would be
// guessed wrong over and over.
constexpr std::size_t kNumberWidth = 15;

using Chars4 = std::array<char, 4>;

// "0000" to "9999".
constexpr std::array<Chars4, 10000> kFourDigits = [] {
    std::array<Chars4, 10000> t{};
    for (int i = 0; i < 10000; ++i)
        t[static_cast<std::size_t>(i)] = {
            static_cast<char>('0' + i / 1000), static_cast<char>('0' + i / 100 % 10),
            static_cast<char>('0' + i / 10 % 10), static_cast<char>('0' + i % 10)};
    return t;
}();

// The pad and the top two digits of a ten-digit number (0 to 42 in 32
// bits), and a fourth byte that the next eight digits write over.
constexpr std::array<Chars4, 43> kTopDigits = [] {
    std::array<Chars4, 43> t{};
    for (int i = 0; i < 43; ++i)
        t[static_cast<std::size_t>(i)] = {'0', static_cast<char>('0' + i / 10),
                                          static_cast<char>('0' + i % 10), '0'};
    return t;
}();

// For each bit length, what u must be raised by for its digit count to
// appear in bits 32 and up: the count of the smallest number of that bit
// length, plus one from the next power of ten on, where that power falls in
// the range.
constexpr std::array<std::uint64_t, 32> kDigitCountSteps = [] {
    std::array<std::uint64_t, 32> t{};
    for (int bit = 0; bit < 32; ++bit) {
        const std::uint64_t smallest = std::uint64_t{1} << bit;
        std::uint64_t power = 1;
        std::uint64_t digits = 0;
        while (power <= smallest) power *= 10, ++digits;
        const std::uint64_t carry = power < 2 * smallest ? (std::uint64_t{1} << 32) - power : 0;
        t[static_cast<std::size_t>(bit)] = (digits << 32) + carry;
    }
    return t;
}();

// Decimal digit count of u (1 for 0).
inline std::size_t digitCount(std::uint32_t u) {
    const auto highestBit = static_cast<std::size_t>(31 - std::countl_zero(u | 1));
    return static_cast<std::size_t>((u + kDigitCountSteps[highestBit]) >> 32);
}

// The masks that turn the pad and the leading zeros of a ten-digit field
// into blanks and the sign, by sign and digit count: for the four bytes of
// the pad and top two digits, and for the eight bytes after them. Built
// byte by byte, so that they match the order of the bytes in memory on any
// machine.
struct BlankMasks {
    std::uint32_t top;
    std::uint64_t rest;
};
constexpr std::array<std::array<BlankMasks, 11>, 2> kBlankMasks = [] {
    std::array<std::array<BlankMasks, 11>, 2> t{};
    for (int negative = 0; negative < 2; ++negative)
        for (int digits = 1; digits <= 10; ++digits) {
            // Byte i holds the pad (i = 0) or digit i of ten; the number
            // starts at byte 11 - digits, its sign just before.
            std::array<unsigned char, 12> field{};
            const int first = 11 - digits;
            for (int i = 0; i < first; ++i) field[static_cast<std::size_t>(i)] = 0x10;
            if (negative) field[static_cast<std::size_t>(first - 1)] = 0x03;
            std::array<unsigned char, 4> top{field[0], field[1], field[2], 0};
            std::array<unsigned char, 8> rest{};
            for (std::size_t i = 0; i < 8; ++i) rest[i] = field[3 + i];
            t[static_cast<std::size_t>(negative)][static_cast<std::size_t>(digits)] = {
                std::bit_cast<std::uint32_t>(top), std::bit_cast<std::uint64_t>(rest)};
        }
    return t;
}();

// Writes v as "%15d" would into the 15 bytes at column, whose first four
// bytes are already blank.
inline void putNumber(char* column, std::int32_t v) {
    const bool negative = v < 0;
    const std::uint32_t u =
        negative ? 0u - static_cast<std::uint32_t>(v) : static_cast<std::uint32_t>(v);
    const std::uint32_t top = u / 100000000;
    const std::uint32_t rest = u - top * 100000000;
    const std::uint32_t middle = rest / 10000;
    const std::uint32_t bottom = rest - middle * 10000;
    const BlankMasks& mask = kBlankMasks[negative][digitCount(u)];
    const std::uint32_t topBytes = std::bit_cast<std::uint32_t>(kTopDigits[top]) - mask.top;
    const std::array<Chars4, 2> eight{kFourDigits[middle], kFourDigits[bottom]};
    const std::uint64_t restBytes = std::bit_cast<std::uint64_t>(eight) - mask.rest;
    // The fourth byte of the top is written over by the rest.
    std::memcpy(column + 4, &topBytes, 4);
    std::memcpy(column + 7, &restBytes, 8);
}

// The name column of a record line, by file identifier: the identifiers
// up to 31 (recognised or not) have a column each, every other value the
// last one. An unrecognised identifier's column is 12 blanks.
constexpr std::size_t kNameWidth = 12;
constexpr std::size_t kNameColumnCount = 33;
using NameColumn = std::array<char, kNameWidth>;

constexpr std::array<NameColumn, kNameColumnCount> kNameColumns = [] {
    std::array<NameColumn, kNameColumnCount> columns{};
    for (NameColumn& c : columns) c.fill(' ');
    for (const archive::FileIdInfo& info : archive::FileIdTable) {
        const std::string_view name = info.name;
        std::copy(name.begin(), name.end(),
                  columns[static_cast<std::size_t>(info.id)].end() - name.size());
    }
    return columns;
}();

inline const NameColumn& nameColumn(std::int32_t file) {
    const auto id = static_cast<std::uint32_t>(file);
    return kNameColumns[std::min<std::size_t>(id, kNameColumnCount - 1)];
}

// Writes the line of record e, CR LF included, at p.
inline void putRecordLine(char* p, const archive::IndexEntry& e, std::int64_t fileLength) {
    std::memcpy(p, nameColumn(e.file).data(), kNameWidth);
    std::memcpy(p + kNameWidth, kBlankLineTail.data(), kBlankLineTail.size());
    char* column = p + kNameWidth;
    for (const std::int32_t v : {e.block, e.offset, e.size, e.extra}) {
        putNumber(column, v);
        column += kNumberWidth;
    }
    column[4] = archive::isValid(e, fileLength) ? ' ' : 'E';  // after four blanks
}

}  // namespace

bool writeReport(std::string_view pathText, const archive::BlockArchive& archive,
                 const ReportOutput& out) {
    ChunkWriter w(out);
    const std::int32_t n = archive.recordCount();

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
        char* row = w.extend(kNameWidth + kNumberWidth + kEol.size());
        std::memcpy(row, nameColumn(info.id).data(), kNameWidth);
        std::memset(row + kNameWidth, ' ', kNumberWidth);
        putNumber(row + kNameWidth, archive.blocksOfFile(info.id));
        std::memcpy(row + kNameWidth + kNumberWidth, kEol.data(), kEol.size());
    }
    w.line(kShortRuler);
    w.line("");
    w.line("        File          Block         Offset           Size          Extra    E");
    w.line(kLongRuler);

    // One line per record, in index order, as many at a time as the buffer
    // has room for.
    const std::int64_t fileLength = archive.fileSize();
    const archive::IndexEntry* index = archive.index();
    for (std::int32_t i = 0; i < n;) {
        if (!w.reserve(kRecordLineSize)) return false;
        const auto lines =
            static_cast<std::int32_t>(std::min<std::size_t>(static_cast<std::size_t>(n - i),
                                                            w.room() / kRecordLineSize));
        char* p = w.extend(static_cast<std::size_t>(lines) * kRecordLineSize);
        for (const std::int32_t end = i + lines; i < end; ++i, p += kRecordLineSize)
            putRecordLine(p, index[i], fileLength);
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
        std::string cause = archive::plainCauseText(why);
        return Result{Outcome::Failed, {Kind::Error, "Verdata dumping failed!", std::move(cause)}, std::move(why)};
    };
    // Creating the report would empty the very archive it describes.
    if (fs_.sameFile(*chosen, openedPath_))
        return fail(archive::Status::failure(archive::StatusCode::Failed, *chosen,
                                             "is the opened archive itself"));

    archive::CreateResult created = fs_.createForWrite(*chosen);
    if (!created.file) return fail(std::move(created.status));
    archive::WritableFile& file = *created.file;
    // The report is never synced; the system writes it back in its own time.
    file.setEarlyWriteback(false);
    archive::Status status;
    const bool written = writeReport(pathText(openedPath_), archive_, [&file, &status](std::string_view chunk) {
        status = file.write(chunk.data(), chunk.size());
        return status.ok();
    });
    archive::Status closed = file.close();
    if (written && !closed) status = std::move(closed);
    created.file.reset();
    if (!written || !status) {
        (void)fs_.remove(*chosen);
        return fail(status ? archive::Status::failure(archive::StatusCode::Failed, *chosen, "cannot be written")
                           : std::move(status));
    }
    return {Outcome::Dumped, {Kind::Done, "VERDATA SUCCESSFULLY DUMPED"}, {}};
}

}  // namespace repair
