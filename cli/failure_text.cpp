/*
 * Turns error numbers and load failures into short phrases that can follow "PATH: " in an error
 * line. loadFailureText picks the wording by kind, leaves system failures to systemErrorText and
 * formats its counts and lengths with groupedNumber.
 */
#include "cli/failure_text.h"

#include <cctype>
#include <cerrno>
#include <system_error>

namespace blockarc {

std::string systemErrorText(int error) {
    switch (error) {
        case ENOENT: return "no such file";
        case EISDIR: return "is a folder";
        case EACCES:
        case EPERM: return "permission denied";
        case ENAMETOOLONG: return "file name too long";
        case ENOSPC: return "no space left on device";
        case ENOTDIR: return "a part of the path is not a folder";
        // Without this case the default path would give the library's text for 0, which describes
        // success.
        case 0: return "unknown error";
        default: break;
    }
    std::string text = std::generic_category().message(error);
    // Lower case suits the middle of a line. The cast matters because tolower is undefined for a
    // negative char.
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

std::string groupedNumber(std::int64_t n) {
    std::string digits = std::to_string(n < 0 ? -n : n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes where the digits left are a multiple of three: 1234567 gets one before the
        // 2 and one before the 5, giving 1,234,567.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return n < 0 ? "-" + out : out;
}

std::string loadFailureText(const archive::LoadFailure& f) {
    using Kind = archive::LoadFailure::Kind;
    switch (f.kind) {
        case Kind::None: return "loaded";
        case Kind::Open:
        case Kind::Read: return systemErrorText(f.systemError);
        case Kind::ShortHeader:
            return "not a block archive: the file has " + groupedNumber(f.fileLength) +
                   (f.fileLength == 1 ? " byte" : " bytes") + ", too short for the record count";
        case Kind::NegativeCount:
            return "not a block archive: count " + groupedNumber(f.count) + " is negative";
        case Kind::IndexPastEnd:
            // Four bytes for the count plus 20 for each record: 3 records need 64. The 64-bit
            // factor keeps a large count from overflowing.
            return "not a block archive: count " + groupedNumber(f.count) + " needs " +
                   groupedNumber(4 + std::int64_t{20} * f.count) + " bytes but the file has " +
                   groupedNumber(f.fileLength);
        case Kind::NoMemory:
            return "not enough memory for an index of " + groupedNumber(f.count) + " records";
        case Kind::ShortIndex:
            return "the file ended inside its index of " + groupedNumber(f.count) +
                   " records (did it change while it was read?)";
    }
    return "cannot be loaded";
}

}  // namespace blockarc
