// A command's output file, written so that OUT is either the complete new
// file or left as it was.
//
// The bytes go to a temporary file beside OUT (".<name>.tmp<n>", in the same
// folder so the final move is a rename, not a copy). commit() flushes it to
// the disk and moves it onto OUT with a rename that never replaces anything.
//
// An existing OUT is refused unless the caller allows replacing it. Then the
// complete, synced new file replaces OUT in one rename: OUT names the old
// file or the new one at every moment, whenever the process is stopped.
//
// From before the temporary file is created until the new file is in place
// (or given up), OUT's lock is held: the lock a repair or a patch of an
// archive named OUT takes (lockPathOf the file OUT leads to). While another
// program holds it, nothing is written and status() says that OUT is in
// use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include "archive/file_system.h"
#include "archive/interrupt_cleanup.h"
#include "archive/status.h"

namespace blockarc {

class OutputFile {
public:
    // Checks OUT (refused when it exists and replace is false, or when it
    // exists and is not a regular file), takes its lock and creates the
    // temporary file. On failure file() is null and status() says why.
    OutputFile(std::filesystem::path out, bool replace,
               archive::FileSystem& fs = archive::FileSystem::system());
    // Removes the temporary file unless commit() succeeded, and releases
    // the lock.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // The temporary file to write, or null when it could not be created.
    // The first of its calls that fails is kept, with the system's reason
    // taken as it failed; commit() then reports it.
    archive::WritableFile* file() { return file_ ? &recorder_ : nullptr; }

    // Ok until something failed: "OUT: reason", the reason that of the
    // step that failed first (creating, writing, syncing or moving), e.g.
    // "no space left on device" or "permission denied".
    const archive::Status& status() const { return status_; }

    // Syncs and closes the temporary file and moves it onto OUT, then
    // releases the lock. On any failure, or when a write to file() failed
    // before, returns status(): OUT is then as it was.
    archive::Status commit();

private:
    // Passes every call on to the temporary file and keeps the first
    // failure in status_, as OUT's.
    class Recorder final : public archive::WritableFile {
    public:
        explicit Recorder(OutputFile& owner) : owner_(owner) {}
        archive::Status write(const void* data, std::size_t size) override;
        archive::Status flush() override;
        archive::Status sync() override;
        archive::Status close() override;
        void setEarlyWriteback(bool on) override;
        std::int64_t appendFrom(const archive::ReadableFile* source, std::int64_t offset,
                                std::size_t count) override;

    private:
        OutputFile& owner_;
    };

    std::filesystem::path freshName(const char* kind) const;
    // Takes OUT's lock; false (status_ set) when it cannot be had.
    bool lock();
    void unlock();
    // Keeps the first failure, told as OUT's: the system's reason when the
    // call left one, else what. Returns what the call returned.
    archive::Status fail(archive::Status failed, const char* what);

    archive::FileSystem& fs_;
    std::filesystem::path out_;
    std::filesystem::path temp_;
    bool replace_;
    bool committed_ = false;
    std::unique_ptr<archive::FileLock> lock_;
    std::optional<archive::RemoveOnInterrupt> lockCleanup_;
    std::unique_ptr<archive::WritableFile> file_;
    Recorder recorder_{*this};
    archive::Status status_;
};

// Standard output as a file to write, for an output named "-".
class StandardOutputFile final : public archive::WritableFile {
public:
    // Puts out in binary mode (see useBinaryMode).
    explicit StandardOutputFile(std::ostream& out);
    archive::Status write(const void* data, std::size_t size) override;
    archive::Status flush() override;
    archive::Status sync() override { return flush(); }
    archive::Status close() override { return flush(); }

private:
    std::ostream& out_;
};

}  // namespace blockarc
