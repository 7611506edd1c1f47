// Status: how a call that can fail ended, as a value. Ok, or a code a caller
// can act on plus a message for the user that names the file and the cause:
//     "r.mul: no such file"
//     "r.mul: not a block archive: count 16,777,276 needs 335,545,524 bytes
//      but the file has 5,974"
// The reason is taken where the failure happened (errno, GetLastError, what
// the reader found), never guessed afterwards from a second look at the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace archive {

enum class StatusCode {
    Ok,
    NotFound,          // no such file (or a part of its path is missing)
    IsFolder,          // a folder where a file was expected
    PermissionDenied,
    NameTooLong,
    NotAnArchive,      // the file is there but holds no block archive
    NoSpace,           // no space left on the device (or over the quota)
    TooLarge,          // past what the format or the system allows
    NoMemory,
    InUse,             // another operation holds the archive
    Changed,           // the file changed while it was being read
    Exists,            // the name is taken (a call that must not replace)
    Unsupported,       // this file system or this file cannot do it here
    NotRegularFile,    // a device, a pipe or a socket where a file was expected
    Failed,            // any other failure; the message says which
};

class [[nodiscard]] Status {
public:
    // Ok.
    Status() = default;

    // A failure of path, for reason ("no such file"); code says its kind.
    static Status failure(StatusCode code, const std::filesystem::path& path, std::string reason);
    // A failure at a place that is not a file of its own, such as a line of
    // a file ("list.txt:12"); where is shown as given.
    static Status at(StatusCode code, std::string where, std::string reason);
    // A failed system call on path: code and reason from the error number
    // (errno on every platform; see systemErrorText).
    static Status fromSystemError(int error, const std::filesystem::path& path);
    // A failed call on path: as fromSystemError when it left an error
    // number, else a plain failure with what (a file layer other than the
    // system's need not set one).
    static Status fromCall(int error, const std::filesystem::path& path, std::string what);

    bool ok() const { return code_ == StatusCode::Ok; }
    explicit operator bool() const { return ok(); }
    StatusCode code() const { return code_; }
    // The path as text for the user, and the cause in lower case.
    const std::string& pathText() const { return path_; }
    const std::string& reason() const { return reason_; }
    // "PATH: reason"; empty when ok.
    std::string message() const;
    // The system's error number, or 0 when the failure was not a system call's.
    int systemError() const { return systemError_; }

private:
    StatusCode code_ = StatusCode::Ok;
    std::string path_;
    std::string reason_;
    int systemError_ = 0;
};

// What is said of a file that another program holds open and will not let
// go of (on Windows, a file opened without sharing, as a running game holds
// "verdata.mul"), after its path.
inline constexpr std::string_view kHeldByAnotherProgram =
    "is in use by another program; close the game and try again";

// The cause of a system error number, in the words of a tool: "no such
// file", "is a folder", "permission denied", "file name too long", "no space
// left on device", or the system's own text, starting in lower case.
std::string systemErrorText(int error);

// The kind of failure an error number stands for.
StatusCode statusCodeOf(int error);

// The cause of a failure as a window tells it after its own first line, in
// plain words with the path:
//     "C:\Games\verdata.mul is in use by another program; close the game
//      and try again"
//     "permission denied: /games/client/verdata.mulX"
//     "not enough space on the disk for /games/client/verdata.mulX"
// Other failures read as message() does. Empty when ok.
std::string plainCauseText(const Status& status);

// 16777276 as "16,777,276".
std::string groupedNumber(std::int64_t n);

}  // namespace archive
