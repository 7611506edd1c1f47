// FaultyFileSystem: the real file system, with calls that fail on demand.
//
// It wraps another FileSystem (the real one by default) and numbers, in one
// sequence counted from 1, every call an operation makes that can change
// the disk:
//
//   createForWrite and createNew (both counted as "create"), lockExclusive,
//   remove, renameNoReplace, linkNoReplace, exchange, renameReplacing,
//   syncDirectory, and write, flush, sync and close on every file that the
//   two creates handed out.
//
// canOpenForRead and sameFile pass through uncounted. replaceKeepingBackup
// and copyToNewFile are the base class's, made of the counted calls.
//
// A call can be made to fail by its number (failCall) or by its kind
// (failKind: the n-th call of that kind, or every one). A failing call
// changes nothing, sets errno to EIO and reports failure: createForWrite returns nullptr
// without creating the file, write writes none of its bytes, remove and
// the renames leave both names alone, a failing lockExclusive reports an
// error (no lock), a failing linkNoReplace reports Refused (as a file system
// without hard links does) and a failing exchange reports that it cannot. A failing close still closes the
// real file (so that it can be removed afterwards) but reports failure.
//
// Every call is recorded, in order, so a test can first run an operation
// cleanly to learn how many calls it makes, then run it again once per call
// number with that call failing:
//
//   FaultyFileSystem probe;
//   runOperation(probe);
//   for (std::size_t k = 1; k <= probe.callCount(); ++k) {
//       FaultyFileSystem fs;
//       fs.failCall(k);
//       runOperation(fs);  // and check what it left behind
//   }
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "archive/file_system.h"

namespace testing_support {

class FaultyFileSystem final : public archive::FileSystem {
public:
    enum class Kind {
        CreateForWrite,
        Write,
        Flush,
        Sync,
        Close,
        Remove,
        RenameNoReplace,
        SyncDirectory,
        Lock,
        Link,
        Exchange,
        RenameReplacing,
    };

    struct Call {
        std::size_t number;  // from 1, in the order the calls were made
        Kind kind;
        // The path (for a file's calls the path it was created at; for a
        // rename "from -> to"), and for writes the byte count.
        std::string detail;
        bool failed;  // this call was made to fail
    };

    explicit FaultyFileSystem(archive::FileSystem& real = archive::FileSystem::system());

    // Makes the call with this number (from 1) fail.
    void failCall(std::size_t number);
    // Makes the n-th call (from 1) of this kind fail; n = 0: every one.
    void failKind(Kind kind, std::size_t n = 0);

    // Every counted call made so far, in order.
    const std::vector<Call>& calls() const { return calls_; }
    std::size_t callCount() const { return calls_.size(); }
    // Number of calls that were made to fail.
    std::size_t failedCount() const;
    // The calls as lines "3 rename verdata.mul -> verdata.mul.bak failed",
    // for failure messages.
    std::string describe() const;

    static const char* kindName(Kind kind);

    std::unique_ptr<archive::WritableFile> createForWrite(const std::filesystem::path& path) override;
    std::unique_ptr<archive::WritableFile> createNew(const std::filesystem::path& path,
                                                     const std::filesystem::path& permissionsOf = {}) override;
    archive::LockAttempt lockExclusive(const std::filesystem::path& lockFile) override;
    archive::LinkResult linkNoReplace(const std::filesystem::path& existing,
                                      const std::filesystem::path& newName) override;
    bool exchange(const std::filesystem::path& a, const std::filesystem::path& b) override;
    bool renameReplacing(const std::filesystem::path& from, const std::filesystem::path& to) override;
    bool remove(const std::filesystem::path& path) override;
    bool renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) override;
    bool canOpenForRead(const std::filesystem::path& path) override;
    bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b) override;
    bool syncDirectory(const std::filesystem::path& dir) override;

    // Numbers the next call and tells whether it must fail. For the files
    // this file system hands out.
    bool nextCallFails(Kind kind, std::string detail);

private:
    struct KindRule {
        Kind kind;
        std::size_t n;  // 0: every call of the kind
    };

    archive::FileSystem& real_;
    std::vector<std::size_t> failNumbers_;
    std::vector<KindRule> failKinds_;
    std::vector<Call> calls_;
    std::array<std::size_t, 12> kindCounts_{};  // calls so far, by Kind
};

}  // namespace testing_support
