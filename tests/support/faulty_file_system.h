// FaultyFileSystem: the real file system, with calls that fail on demand.
//
// It wraps another FileSystem (the real one by default) and numbers, in one
// sequence counted from 1, every call an operation makes that can change
// the disk:
//
//   createForWrite and createNew (both counted as "create"), lockExclusive,
//   remove, renameNoReplace, linkNoReplace, exchange, renameReplacing,
//   syncDirectory, and write, flush, sync and close on every file that the
//   two creates handed out, and record on every lock it handed out.
//
// canOpenForRead and sameFile pass through uncounted. copyToNewFile is the
// base class's, made of the counted calls.
//
// Reads are numbered in a sequence of their own, from 1, so that a test of
// the disk-changing calls counts the same whatever an operation reads:
// openRead, and length and readAt on every file that openRead handed out.
// A read call is made to fail with an error number of the test's choosing
// by its number (failReadCall) or its kind (failReadKind): a failing
// openRead opens nothing, a failing length reports -1, a failing readAt
// delivers no bytes. refuseMapping() makes every map() refuse, so that the
// bytes a reader takes of a mapped file come through read calls too; the
// files have no descriptor either, so no copy inside the operating system
// goes around them. Files added with addMemoryFile are served from memory
// instead of the disk. A file from openRead must not outlive this file
// system; openReadFiles() counts those still open.
//
// A call can be made to fail by its number (failCall) or by its kind
// (failKind: the n-th call of that kind, or every one). A failing call
// changes nothing, takes an error number (EIO unless the test chose another
// number) and reports failure: createForWrite returns nullptr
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
#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <map>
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
        Record,  // a lock's record (FileLock::record)
    };

    struct Call {
        std::size_t number;  // from 1, in the order the calls were made
        Kind kind;
        // The path (for a file's calls the path it was created at; for a
        // rename "from -> to"), and for writes the byte count.
        std::string detail;
        bool failed;  // this call was made to fail
    };

    enum class ReadKind { Open, Length, Read };

    struct ReadCall {
        std::size_t number;  // from 1, in the order the read calls were made
        ReadKind kind;
        // The path, and for a read its offset and byte count.
        std::string detail;
        int error;  // the error it was made to fail with; 0: it did not fail
    };

    explicit FaultyFileSystem(archive::FileSystem& real = archive::FileSystem::system());

    // Makes the call with this number (from 1) fail with error (0: a
    // failure that names no cause, as a call that sets none).
    void failCall(std::size_t number, int error = EIO);
    // Makes the n-th call (from 1) of this kind fail; n = 0: every one.
    void failKind(Kind kind, std::size_t n = 0, int error = EIO);

    // Every counted call made so far, in order.
    const std::vector<Call>& calls() const { return calls_; }
    std::size_t callCount() const { return calls_.size(); }
    // Number of calls that were made to fail.
    std::size_t failedCount() const;
    // The calls as lines "3 rename verdata.mul -> verdata.mul.bak failed",
    // for failure messages.
    std::string describe() const;

    static const char* kindName(Kind kind);

    // Makes the read call with this number (from 1) fail with error.
    void failReadCall(std::size_t number, int error);
    // Makes the n-th read call (from 1) of this kind fail with error; n = 0:
    // every one.
    void failReadKind(ReadKind kind, int error, std::size_t n = 0);
    // Every map() of a file from openRead gives no view.
    void refuseMapping() { refuseMapping_ = true; }
    // openRead(path) serves these bytes from memory from now on; the disk
    // is not asked. The file is mapped, unless mappings are refused.
    void addMemoryFile(const std::filesystem::path& path, std::vector<unsigned char> bytes);

    // Every read call made so far, in order.
    const std::vector<ReadCall>& readCalls() const { return readCalls_; }
    std::size_t readCallCount() const { return readCalls_.size(); }
    // The read calls as lines "4 read a.mul 4+20 failed (5)".
    std::string describeReads() const;
    // Files from openRead not yet destroyed.
    std::size_t openReadFiles() const { return openReadFiles_; }

    static const char* readKindName(ReadKind kind);

    archive::OpenResult openRead(const std::filesystem::path& path) override;

    archive::CreateResult createForWrite(const std::filesystem::path& path) override;
    archive::CreateResult createNew(const std::filesystem::path& path,
                                    const std::filesystem::path& permissionsOf = {}) override;
    archive::LockAttempt lockExclusive(const std::filesystem::path& lockFile) override;
    archive::Status linkNoReplace(const std::filesystem::path& existing,
                                  const std::filesystem::path& newName) override;
    archive::Status exchange(const std::filesystem::path& a, const std::filesystem::path& b) override;
    archive::Status renameReplacing(const std::filesystem::path& from, const std::filesystem::path& to) override;
    archive::Status remove(const std::filesystem::path& path) override;
    archive::Status renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) override;
    archive::Status canOpenForRead(const std::filesystem::path& path) override;
    bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b) override;
    archive::Status syncDirectory(const std::filesystem::path& dir) override;

    // What a call made to fail reports: the error number of its rule
    // ("PATH: input/output error" for EIO), or "PATH: injected failure"
    // for a rule with error 0.
    archive::Status injected(const std::filesystem::path& path) const;

    // Numbers the next call and tells whether it must fail. For the files
    // this file system hands out.
    bool nextCallFails(Kind kind, std::string detail);
    // The same for read calls: the error number the call must fail with, or
    // 0. And the bookkeeping of open files.
    int nextReadFails(ReadKind kind, std::string detail);
    bool mappingRefused() const { return refuseMapping_; }
    void fileOpened() { ++openReadFiles_; }
    void fileClosed() { --openReadFiles_; }

private:
    struct NumberRule {
        std::size_t number;
        int error;
    };
    struct KindRule {
        Kind kind;
        std::size_t n;  // 0: every call of the kind
        int error;
    };
    struct ReadRule {
        std::size_t number;  // 0: any number
        ReadKind kind;       // with n, when number is 0
        std::size_t n;       // 0: every call of the kind
        int error;
    };

    archive::FileSystem& real_;
    std::vector<NumberRule> failNumbers_;
    std::vector<KindRule> failKinds_;
    std::vector<Call> calls_;
    std::array<std::size_t, 13> kindCounts_{};
    int lastError_ = 0;  // the error number of the last call made to fail  // calls so far, by Kind
    std::vector<ReadRule> readRules_;
    std::vector<ReadCall> readCalls_;
    std::array<std::size_t, 3> readKindCounts_{};  // read calls so far, by ReadKind
    bool refuseMapping_ = false;
    std::map<std::filesystem::path, std::shared_ptr<const std::vector<unsigned char>>> memoryFiles_;
    std::size_t openReadFiles_ = 0;
};

}  // namespace testing_support
