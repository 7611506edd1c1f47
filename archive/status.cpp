/*
 * Builds the failure values that calls return and turns them into text for the user. A system
 * error number enters through fromCall or fromSystemError, which look up its kind and its wording
 * separately and join them with the path in failure. message and plainCauseText later read those
 * stored parts and never query the system again. The error number itself is kept only on the
 * fromSystemError route.
 */
#include "archive/status.h"

#include <cctype>
#include <cerrno>
#include <system_error>
#include <utility>

#include "archive/file_system.h"

namespace archive {

Status Status::failure(StatusCode code, const std::filesystem::path& path, std::string reason) {
    Status s;
    // A caller passing Ok still gets a failure, so ok() is false for whatever this returns.
    s.code_ = code == StatusCode::Ok ? StatusCode::Failed : code;
    // The qualifier is needed: inside the class the plain name finds the member pathText(), which
    // takes no argument.
    s.path_ = archive::pathText(path);
    s.reason_ = std::move(reason);
    return s;
}

Status Status::at(StatusCode code, std::string where, std::string reason) {
    Status s;
    s.code_ = code == StatusCode::Ok ? StatusCode::Failed : code;
    s.path_ = std::move(where);
    s.reason_ = std::move(reason);
    return s;
}

Status Status::fromSystemError(int error, const std::filesystem::path& path) {
    Status s = failure(statusCodeOf(error), path, systemErrorText(error));
    s.systemError_ = error;
    return s;
}

Status Status::fromCall(int error, const std::filesystem::path& path, std::string what) {
    // Zero means the call left no error number, so the caller's own words serve as the reason and
    // systemError() stays 0.
    if (error != 0) return fromSystemError(error, path);
    return failure(StatusCode::Failed, path, std::move(what));
}

std::string Status::message() const {
    if (ok()) return {};
    return path_.empty() ? reason_ : path_ + ": " + reason_;
}

StatusCode statusCodeOf(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR: return StatusCode::NotFound;
        case EISDIR: return StatusCode::IsFolder;
        case EACCES:
        case EPERM: return StatusCode::PermissionDenied;
        case ENAMETOOLONG: return StatusCode::NameTooLong;
        case ENOSPC:
#ifdef EDQUOT
        // Not every platform defines this number, hence the guard; a full quota counts as a full
        // disk.
        case EDQUOT:
#endif
            return StatusCode::NoSpace;
        case EFBIG: return StatusCode::TooLarge;
        case EEXIST: return StatusCode::Exists;
        case ENOMEM: return StatusCode::NoMemory;
        case EBUSY: return StatusCode::InUse;
        default: return StatusCode::Failed;
    }
}

std::string systemErrorText(int error) {
    switch (error) {
        case ENOENT: return "no such file";
        case EISDIR: return "is a folder";
        case EACCES:
        case EPERM: return "permission denied";
        case ENAMETOOLONG: return "file name too long";
        case ENOSPC: return "no space left on device";
        case ENOTDIR: return "a part of the path is not a folder";
#ifdef _WIN32
        // The file layer's word for a file that another program holds open
        // without letting others move or change it, as a running game
        // client holds its data files.
        case EBUSY: return std::string(kHeldByAnotherProgram);
#endif
        case 0: return "unknown error";
        default: break;
    }
    std::string text = std::generic_category().message(error);
    // The cast to unsigned char matters, since tolower is undefined for negative char values.
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

std::string groupedNumber(std::int64_t n) {
    std::string digits = std::to_string(n < 0 ? -n : n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits left are a multiple of three: 16777276 has eight, so
        // before indexes 2 and 5. The test i > 0 stops 335545524 from starting with one.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return n < 0 ? "-" + out : out;
}

std::string plainCauseText(const Status& status) {
    if (status.ok()) return {};
    const std::string& path = status.pathText();
    // Without a path the sentences below would have a gap, so the reason stands alone.
    if (path.empty()) return status.reason();
    switch (status.code()) {
        case StatusCode::InUse: return path + " " + std::string(kHeldByAnotherProgram);
        case StatusCode::PermissionDenied: return "permission denied: " + path;
        case StatusCode::NoSpace: return "not enough space on the disk for " + path;
        case StatusCode::NotFound: return "no such file or folder: " + path;
        default: return status.message();
    }
}

}  // namespace archive
