// Files that must not outlive an interruption: a temporary archive being
// written, the lock file beside an archive. When the process is asked to
// stop (Ctrl-C, SIGTERM, the end of the desktop session) while such a file
// is registered, the handler removes it and ends the process by that same
// signal, its default action restored, so that the parent sees a death by
// the signal (a shell reports 130 for Ctrl-C, 143 for SIGTERM) and a shell
// loop stops. Where there is no such death (Windows), the process exits
// with status 128 + the signal's number.
//
// Nothing is removed on a normal path; the owner of the file does that and
// lets go of the registration (destruction).
#pragma once

#include <filesystem>

namespace archive {

// Installs the handlers for SIGINT, SIGTERM and (where there is one)
// SIGHUP. Once, at start, by a program's main().
void removeRegisteredFilesOnInterrupt();

// Registers a path for the lifetime of the object. Up to a few at once;
// further ones are not registered (nothing else changes).
class RemoveOnInterrupt {
public:
    explicit RemoveOnInterrupt(const std::filesystem::path& path);
    ~RemoveOnInterrupt();
    RemoveOnInterrupt(const RemoveOnInterrupt&) = delete;
    RemoveOnInterrupt& operator=(const RemoveOnInterrupt&) = delete;

    // Forgets the path now (the file was renamed into place).
    void release();

private:
    int slot_ = -1;
};

}  // namespace archive
