/*
 * Gathers block descriptions from text manifests and folder trees into one map keyed by file and
 * block number, so a pair given twice is caught across sources. Both routes parse their text with
 * the same helpers, fill a BlockSpec and hand it to add, which opens the block file, measures it
 * and stores the spec without reading its bytes. The first failure is kept in the set, and later
 * calls to the public add methods return it at once. Once the sources are in, ordered copies the
 * map out in key order.
 */
#include "cli/block_manifest.h"

#include <algorithm>
#include <cerrno>
#include <sstream>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>

#include "archive/file_id_table.h"
#include "archive/index_entry.h"
#include "cli/client_view.h"

namespace blockarc {
namespace fs = std::filesystem;
namespace {

// Fits in a signed 32-bit integer, so the cast in parseBlock loses nothing.
constexpr std::int64_t kLargestBlock = 268435454;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Splits a manifest line into fields. False on an unterminated quote.
bool splitFields(std::string_view line, std::vector<std::string>& fields) {
    std::size_t i = 0;
    for (;;) {
        while (i < line.size() && isBlank(line[i])) ++i;
        // Reached between fields, so trailing blanks add no empty field, and a line of blanks or a
        // comment gives no fields at all.
        if (i == line.size() || line[i] == '#') return true;
        std::string field;
        if (line[i] == '"') {
            const std::size_t close = line.find('"', i + 1);
            if (close == std::string_view::npos) return false;
            // A pair of quotes with nothing between them still gives a field, an empty one, so the
            // field count stays right and addManifest can name the empty path.
            field = std::string(line.substr(i + 1, close - i - 1));
            i = close + 1;
        } else {
            // A bare word also ends at '#': a#b gives the field a, and the rest is a comment. A
            // quote inside a bare word is an ordinary character.
            const std::size_t start = i;
            while (i < line.size() && !isBlank(line[i]) && line[i] != '#') ++i;
            field = std::string(line.substr(start, i - start));
        }
        fields.push_back(std::move(field));
    }
}

std::optional<std::int32_t> parseExtra(std::string_view text) {
    // Hex needs at least one digit after the prefix and takes no sign; "0x" alone or "-0x1" goes
    // on to parseInteger instead.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        const std::string_view digits = text.substr(2);
        // Eight hex digits are exactly 32 bits, so value cannot overflow below. Leading zeros
        // count as digits: 0x000000001 has nine and is refused.
        if (digits.size() > 8) return std::nullopt;
        std::uint32_t value = 0;
        for (char c : digits) {
            int d;
            if (c >= '0' && c <= '9') d = c - '0';
            else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
            else return std::nullopt;
            value = value * 16 + static_cast<std::uint32_t>(d);
        }
        // Keeps the bit pattern, so the upper half of the range turns negative: 0xFFFFFFFF gives
        // -1 and 0x7FFFFFFF gives 2147483647.
        return static_cast<std::int32_t>(value);
    }
    const auto value = parseInteger(text, INT32_MIN, INT32_MAX);
    if (!value) return std::nullopt;
    return static_cast<std::int32_t>(*value);
}

std::optional<std::int32_t> parseBlock(std::string_view text) {
    const auto value = parseInteger(text, 0, kLargestBlock);
    if (!value) return std::nullopt;
    return static_cast<std::int32_t>(*value);
}

// Strips blanks and line ends from the back but only blanks from the front, so "-1\r\n" becomes
// "-1". Text made of nothing but blanks comes back empty.
std::string trimmed(std::string text) {
    while (!text.empty() && (isBlank(text.back()) || text.back() == '\r' || text.back() == '\n'))
        text.pop_back();
    std::size_t start = 0;
    while (start < text.size() && isBlank(text[start])) ++start;
    return text.substr(start);
}

const char* kFileIdHint = " (expected 0-16, 30, 31 or a data-file name such as art.mul)";

// An extra value is one 32-bit number as text: what is longer is no extra
// value, whatever follows.
constexpr std::size_t kLongestExtraFile = 64;

// Reads up to limit bytes from the start of file into text; a read that
// fails gives its error number.
int readUpTo(const archive::ReadableFile& file, std::size_t limit, std::string& text) {
    text.clear();
    char buffer[65536];
    while (text.size() < limit) {
        // The text read so far doubles as the next file offset, so pieces must be appended whole
        // and in order. With a limit of 100000 the reads ask for 65536 and then 34464 bytes.
        const std::size_t want = std::min(sizeof buffer, limit - text.size());
        const archive::ReadResult got =
            file.readAt(static_cast<std::int64_t>(text.size()), buffer, want);
        text.append(buffer, got.bytes);
        if (got.error != 0) return got.error;
        // A short read without an error is success: the caller gets less than limit and has to
        // check the size if that matters.
        if (got.bytes < want) break;  // the end of the file
    }
    return 0;
}

}  // namespace

archive::Status BlockSet::fail(const std::string& where, const std::string& what,
                               archive::StatusCode code) {
    return fail(archive::Status::at(code, where, what));
}

// Both overloads end here, so the failure is recorded and returned in one step; a plain return of
// an error would leave the set usable for later calls.
archive::Status BlockSet::fail(archive::Status why) {
    failure_ = std::move(why);
    return failure_;
}

// Measures the block file and records the block, refusing a pair given twice.
archive::Status BlockSet::add(BlockSpec given) {
    const archive::OpenResult opened = fs_.openRead(given.path);
    if (!opened.file) {
        // A missing file gets its own wording with the origin, so that a manifest entry is
        // reported by its line and not just by the path it names.
        if (opened.status.code() == archive::StatusCode::NotFound)
            return fail(given.origin, "missing block file " + displayPath(given.path),
                        archive::StatusCode::NotFound);
        // A block of a folder is named by its own path already.
        if (given.origin == displayPath(given.path)) return fail(opened.status);
        return fail(given.origin, opened.status.message(), opened.status.code());
    }
    const archive::LengthResult length = opened.file->length();
    if (length.bytes < 0)
        return fail(given.origin, "cannot read " + displayPath(given.path));
    // The negative length was refused above; cast to unsigned it would look like a huge file.
    given.size = static_cast<std::uintmax_t>(length.bytes);
    if (given.size == 0)
        return fail(given.origin, "block file " + displayPath(given.path) +
                                     " is empty (a record of size 0 is never used)");
    if (given.size > static_cast<std::uintmax_t>(archive::kMaxArchiveSize))
        return fail(given.origin, "block file " + displayPath(given.path) + " is too large");

    // The key holds copies of the two numbers, so it stays valid when given is moved into the map.
    // Since file is numeric here, a data-file name and its number meet in the same key.
    const auto key = std::make_pair(given.file, given.block);
    if (const auto it = blocks_.find(key); it != blocks_.end())
        return fail(given.origin, "duplicate block: " + describeFile(given.file) + " block " +
                                     std::to_string(given.block) + " is already given at " +
                                     it->second.origin);
    blocks_.emplace(key, std::move(given));
    return {};
}

archive::Status BlockSet::addManifest(const fs::path& manifest) {
    if (!failure_.ok()) return failure_;
    const std::string name = displayPath(manifest);
    // An error here, such as a missing path, just makes is_directory false; openRead then reports
    // the real reason.
    std::error_code ec;
    if (fs::is_directory(manifest, ec))
        return fail(name, "is a folder, not a manifest", archive::StatusCode::IsFolder);
    const archive::OpenResult opened = fs_.openRead(manifest);
    if (!opened.file) return fail(opened.status);
    // As long as it was when opened: a file that grows meanwhile is not
    // followed.
    const archive::LengthResult length = opened.file->length();
    if (length.bytes < 0) return fail(archive::Status::fromSystemError(length.error, manifest));
    std::string text;
    // Nonzero is the system's error number. A file that shrank after it was measured gives a
    // shorter text and no error.
    if (const int error = readUpTo(*opened.file, static_cast<std::size_t>(length.bytes), text))
        return fail(archive::Status::fromSystemError(error, manifest));
    std::istringstream in(std::move(text));
    return addManifest(in, name, manifest.parent_path());
}

archive::Status BlockSet::addManifest(std::istream& in, const std::string& name, const fs::path& base) {
    if (!failure_.ok()) return failure_;
    std::string line;
    // Blank and comment lines are counted too, so the number in a message matches what an editor
    // shows.
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string where = name + ":" + std::to_string(number);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Editors on Windows start UTF-8 files with a byte-order mark.
        if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
        std::vector<std::string> fields;
        if (!splitFields(line, fields)) return fail(where, "unterminated quote");
        if (fields.empty()) continue;
        if (fields.size() < 3 || fields.size() > 4)
            return fail(where, "expected FILE BLOCK PATH [EXTRA], found " +
                                   std::to_string(fields.size()) + " field(s)");
        BlockSpec given;
        const auto file = parseFileId(fields[0]);
        if (!file) return fail(where, "unknown file id '" + fields[0] + "'" + kFileIdHint);
        const auto block = parseBlock(fields[1]);
        if (!block)
            return fail(where, "bad block number '" + fields[1] + "' (expected 0 to 268435454)");
        // Starts as an engaged 0, so a line with three fields passes the later dereference with
        // the default value.
        std::optional<std::int32_t> extra = 0;
        if (fields.size() == 4) {
            extra = parseExtra(fields[3]);
            if (!extra)
                return fail(where, "bad extra value '" + fields[3] +
                                       "' (expected a signed 32-bit number or 0x and up to 8 "
                                       "hex digits)");
        }
        if (fields[2].empty()) return fail(where, "empty path");
        // Going through u8string makes the bytes count as UTF-8 on every platform, where a plain
        // char string would be read in the native narrow encoding on Windows.
        const fs::path path(std::u8string(fields[2].begin(), fields[2].end()));
        given.file = *file;
        given.block = *block;
        given.extra = *extra;
        // An empty base leaves a relative path as it is, to be resolved against the current
        // directory. That happens for a manifest named without a folder, as "list.txt" has no
        // parent path.
        given.path = path.is_absolute() || base.empty() ? path : base / path;
        given.origin = where;
        // The failure was already recorded inside add, so it is passed on without calling fail
        // again.
        if (archive::Status added = add(std::move(given)); !added) return added;
    }
    // getline stops the loop for the end of input and for a read error alike; bad tells them
    // apart, so a manifest cut short by an error is not taken as complete.
    if (in.bad()) return fail(name, "cannot read the manifest");
    return {};
}

archive::Status BlockSet::addFolder(const fs::path& folder) {
    if (!failure_.ok()) return failure_;
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        return fail(displayPath(folder), fs::exists(folder, ec) ? "is not a folder" : "no such folder");

    // Walk in name order so that the first error is always the same one.
    auto sortedEntries = [&](const fs::path& dir, std::vector<fs::directory_entry>& out) {
        std::error_code walkError;
        // A failed increment also ends the loop, so walkError decides at the end whether the
        // listing is complete. The order is that of text, not numbers: 10.bin comes before 9.bin.
        for (fs::directory_iterator it(dir, walkError), end; !walkError && it != end;
             it.increment(walkError))
            out.push_back(*it);
        std::sort(out.begin(), out.end(),
                  [](const auto& a, const auto& b) { return a.path() < b.path(); });
        return !walkError;
    };

    std::vector<fs::directory_entry> top;
    if (!sortedEntries(folder, top)) return fail(displayPath(folder), "cannot list the folder");
    for (const auto& entry : top) {
        const std::string name = displayPath(entry.path().filename());
        // Hidden names are skipped before the folder test, so a directory such as .git is not
        // refused as an unknown file id.
        if (name.empty() || name.front() == '.') continue;
        if (!entry.is_directory(ec)) continue;  // e.g. a manifest beside the blocks
        const auto file = parseFileId(name);
        if (!file)
            return fail(displayPath(entry.path()), std::string("not a file id folder") + kFileIdHint);

        std::vector<fs::directory_entry> files;
        if (!sortedEntries(entry.path(), files))
            return fail(displayPath(entry.path()), "cannot list the folder");
        // Stems are kept as text because a block finds its extra file by swapping the extension:
        // the two must be spelled alike, not merely mean the same number.
        std::set<std::string> blockStems;
        std::vector<fs::path> extras;
        for (const auto& blockEntry : files) {
            const fs::path& path = blockEntry.path();
            const std::string fileName = displayPath(path.filename());
            if (fileName.empty() || fileName.front() == '.') continue;
            const std::string stem = displayPath(path.stem());
            const std::string ext = displayPath(path.extension());
            const auto block = parseBlock(stem);
            // The extension is compared exactly, so 5.BIN is refused, as is a subfolder whose name
            // does not fit.
            if (!block || (ext != ".bin" && ext != ".extra"))
                return fail(displayPath(path),
                            "not a block file (expected <block>.bin or <block>.extra, block "
                            "0 to 268435454)");
            if (ext == ".extra") {
                extras.push_back(path);
                continue;
            }
            blockStems.insert(stem);
            BlockSpec given;
            given.file = *file;
            given.block = *block;
            given.path = path;
            given.origin = displayPath(path);
            const fs::path extraPath = fs::path(path).replace_extension(".extra");
            // symlink_status does not follow links, so a dangling .extra link counts as present
            // and fails on opening; following it would quietly leave the extra value at 0.
            if (fs::exists(fs::symlink_status(extraPath, ec))) {
                const archive::OpenResult opened = fs_.openRead(extraPath);
                if (!opened.file) return fail(opened.status);
                std::string text;
                // One byte more than allowed is asked for, so 65 bytes in text prove the file too
                // long without reading the rest. The limit counts blanks and line ends, as
                // trimming comes later.
                if (const int error = readUpTo(*opened.file, kLongestExtraFile + 1, text))
                    return fail(archive::Status::fromSystemError(error, extraPath));
                if (text.size() > kLongestExtraFile)
                    return fail(displayPath(extraPath), "too long for an extra value");
                const std::string value = trimmed(text);
                const auto extra = parseExtra(value);
                if (!extra)
                    return fail(displayPath(extraPath),
                                "bad extra value '" + value +
                                    "' (expected a signed 32-bit number or 0x and up to 8 "
                                    "hex digits)");
                given.extra = *extra;
            }
            if (archive::Status added = add(std::move(given)); !added) return added;
        }
        // Runs after the loop, when blockStems is complete: 7.extra with no 7.bin beside it is
        // refused here.
        for (const auto& extra : extras)
            if (!blockStems.count(displayPath(extra.stem())))
                return fail(displayPath(extra), "extra value without a block file");
    }
    return {};
}

// Does not look at failure_, so the result is the full list only if each add call before it
// succeeded. The specs are copies, and the set keeps its own.
std::vector<BlockSpec> BlockSet::ordered() const {
    std::vector<BlockSpec> out;
    out.reserve(blocks_.size());
    for (const auto& [key, given] : blocks_) out.push_back(given);
    // The map orders by numeric file id, which is the order of the table too.
    return out;
}

}  // namespace blockarc
