// A command's output file, written so that OUT is either the complete new
// file or left as it was.
//
// The bytes go to a temporary file beside OUT (".<name>.tmp<n>", in the same
// folder so the final move is a rename, not a copy). commit() flushes it to
// the disk and moves it onto OUT with a rename that never replaces anything.
//
// An existing OUT is refused unless the caller allows replacing it. Then the
// sequence is: the new file is complete and synced; OUT is renamed aside to
// ".<name>.old<n>"; the new file is renamed to OUT; the old one is removed.
// If the second rename fails the old file is renamed back. At no moment is
// the old file destroyed before the new one holds OUT's name; a crash in
// between leaves both files beside OUT under those names.
#pragma once

#include <cstddef>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <string>

#include "archive/file_system.h"

namespace blockarc {

class OutputFile {
public:
    // Checks OUT (refused when it exists and replace is false, or when it
    // exists and is not a regular file) and creates the temporary file.
    // On failure file() is null and error() says why.
    OutputFile(std::filesystem::path out, bool replace,
               archive::FileSystem& fs = archive::FileSystem::system());
    // Removes the temporary file unless commit() succeeded.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // The temporary file to write, or null when it could not be created.
    archive::WritableFile* file() { return file_.get(); }

    // Syncs and closes the temporary file and moves it onto OUT. False, with
    // error() set, when any step fails; OUT is then as it was.
    [[nodiscard]] bool commit();

    const std::string& error() const { return error_; }

private:
    std::filesystem::path freshName(const char* kind) const;

    archive::FileSystem& fs_;
    std::filesystem::path out_;
    std::filesystem::path temp_;
    bool replace_;
    bool committed_ = false;
    std::unique_ptr<archive::WritableFile> file_;
    std::string error_;
};

// Standard output as a file to write, for an output named "-".
class StandardOutputFile final : public archive::WritableFile {
public:
    // Puts out in binary mode (see useBinaryMode).
    explicit StandardOutputFile(std::ostream& out);
    bool write(const void* data, std::size_t size) override;
    bool flush() override;
    bool sync() override { return flush(); }
    bool close() override { return flush(); }

private:
    std::ostream& out_;
};

}  // namespace blockarc
