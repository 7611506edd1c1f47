/*
 * Turns command-line text into checked values and archive data into text for messages, and loads
 * archives for the commands. The parsers report bad input as an empty optional and print nothing,
 * so the caller words the message, while loadForReading prints its own. No state is kept here
 * between calls, but the two binary-mode functions change standard streams for the whole process,
 * so call them before any data passes.
 */
#include "cli/client_view.h"

#include <charconv>
#include <iostream>
#include <ostream>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "archive/file_id_table.h"
#include "archive/file_system.h"

namespace blockarc {

std::optional<std::int64_t> parseInteger(std::string_view text, std::int64_t low,
                                         std::int64_t high) {
    // std::from_chars takes a minus sign but no plus, so a leading plus is dropped first.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // The ptr test refuses trailing characters such as "12x", and ec catches digits that overflow
    // 64 bits.
    if (text.empty() || ec != std::errc{} || ptr != end || value < low || value > high)
        return std::nullopt;
    return value;
}

std::optional<std::int32_t> parseFileId(std::string_view text) {
    for (const auto& info : archive::FileIdTable)
        if (text == info.name) return info.id;
    // Names were tried first, so "4" gets here. The 32-bit limits make both casts below lossless.
    const auto number = parseInteger(text, INT32_MIN, INT32_MAX);
    if (!number || archive::counterSlot(static_cast<std::int32_t>(*number)) < 0)
        return std::nullopt;
    return static_cast<std::int32_t>(*number);
}

std::string describeFile(std::int32_t file) {
    const char* name = archive::fileIdName(file);
    return std::string(name ? name : "unknown") + " (" + std::to_string(file) + ")";
}

std::string displayPath(const std::filesystem::path& path) { return archive::pathText(path); }

std::filesystem::path pathFromArgument(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

void useBinaryMode(std::ostream& out) {
#ifdef _WIN32
    if (&out == &std::cout) {
        // Text already buffered must leave before the mode changes, or it would go out
        // untranslated.
        std::cout.flush();
        (void)_setmode(_fileno(stdout), _O_BINARY);
    }
#else
    (void)out;
#endif
}

void useBinaryInput() {
#ifdef _WIN32
    (void)_setmode(_fileno(stdin), _O_BINARY);
#endif
}

archive::Status loadForReading(archive::BlockArchive& archive, const std::filesystem::path& path,
                               std::ostream& err) {
    archive::Status status = archive.load(path);
    if (status.ok()) return status;
    err << "blockarc: " << status.message() << '\n';
    archive.clear();
    return status;
}

FolderState folderState(const std::filesystem::path& folder) {
    std::error_code error;
    const auto type = std::filesystem::status(folder.empty() ? "." : folder, error).type();
    // A missing path may set error too, so this test comes before the one that needs error clear.
    if (type == std::filesystem::file_type::not_found) return FolderState::Missing;
    if (!error && type != std::filesystem::file_type::directory) return FolderState::NotAFolder;
    return FolderState::Ok;
}

std::int64_t trueFileSize(const archive::BlockArchive& archive) {
    const archive::ReadableFile* file = archive.stream();
    return file ? file->length().bytes : -1;
}

const char* invalidFieldName(InvalidField field) {
    switch (field) {
        case InvalidField::FileId: return "file_id";
        case InvalidField::Block: return "block";
        case InvalidField::Offset: return "offset";
        case InvalidField::Size: return "size";
    }
    return "";
}

}  // namespace blockarc
