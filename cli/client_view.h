// What the commands share to show an archive's records: names of file
// identifiers and of the validity tests, number parsing, paths as text, and
// loading an archive with a message on failure. The rules themselves, what
// a client sees and which records are valid, are the archive layer's
// (archive/client_view.h, archive/validity.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "archive/block_archive.h"
#include "archive/index_entry.h"
#include "archive/status.h"
#include "archive/validity.h"

namespace blockarc {

using archive::InvalidField;
using archive::kInvalidFieldCount;
// The test of the validity rule that e, a record known to be invalid,
// fails first, as `check` counts them.
inline InvalidField invalidFieldOf(const archive::IndexEntry& e, std::int64_t fileLength) {
    return archive::firstInvalidField(e, fileLength).value_or(InvalidField::Size);
}
// "file_id", "block", "offset" or "size".
const char* invalidFieldName(InvalidField field);

// Parses a file identifier given as a number ("4") or a data-file name
// ("art.mul"). Only the recognised identifiers are accepted.
std::optional<std::int32_t> parseFileId(std::string_view text);

// "art.mul (4)" for a recognised identifier, "unknown (17)" otherwise.
std::string describeFile(std::int32_t file);

// Parses a whole decimal integer (optional sign) in [low, high].
std::optional<std::int64_t> parseInteger(std::string_view text, std::int64_t low,
                                         std::int64_t high);

// A path as UTF-8 text, for messages.
std::string displayPath(const std::filesystem::path& path);

// A path named on the command line. Arguments reach the commands as UTF-8
// (on Windows main() converts the wide command line), so a name outside the
// ANSI code page survives; a narrow std::string would be read in that code
// page there.
std::filesystem::path pathFromArgument(std::string_view utf8);

// Puts standard output in binary mode when out is std::cout, so that bytes
// written to it (block bytes, a report's CR LF) pass unchanged on Windows,
// where the C runtime would otherwise turn every LF into CR LF. Nothing to do
// elsewhere.
void useBinaryMode(std::ostream& out);
// The same for standard input (std::cin).
void useBinaryInput();

// The length of the archive's file as it is now, also past 2 GiB, where
// fileSize() stops at the largest 32-bit position; -1 without a file.
std::int64_t trueFileSize(const archive::BlockArchive& archive);

// What stands at a path that should be a folder ("" stands for "."): a
// folder, nothing, or something else. Ok also when it cannot be told.
enum class FolderState { Ok, Missing, NotAFolder };
FolderState folderState(const std::filesystem::path& folder);

// Loads path into archive. On failure writes "blockarc: PATH: reason" to
// err, from the status the load returned, clears the archive and returns
// that status.
archive::Status loadForReading(archive::BlockArchive& archive, const std::filesystem::path& path,
                               std::ostream& err);

}  // namespace blockarc
