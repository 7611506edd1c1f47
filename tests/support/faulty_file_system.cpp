/*
 * Puts a layer of counting and failure injection in front of a real file system. Each counted
 * override first asks nextCallFails or nextReadFails, which logs the call and checks it against
 * the registered rules, and reaches the wrapped object only when no rule applies. Files and locks
 * handed out are wrapped too and refer back to the same FaultyFileSystem, so their calls join its
 * sequences and they must not outlive it. Disk-changing calls pass the error number on through
 * lastError_, so injected() has to run before the next counted call; read calls get theirs as the
 * return value.
 */
#include "tests/support/faulty_file_system.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sstream>

namespace testing_support {
namespace {

using Kind = FaultyFileSystem::Kind;

// Built only around a file that was really created, so real_ is never null and no method checks
// it.
class FaultyFile final : public archive::WritableFile {
public:
    FaultyFile(std::unique_ptr<archive::WritableFile> real, FaultyFileSystem& fs, std::filesystem::path path)
        : real_(std::move(real)), fs_(fs), path_(std::move(path)) {}

    archive::Status write(const void* data, std::size_t size) override {
        // The detail carries the size asked for, so a 20-byte write to a.mul is logged as "a.mul
        // 20 bytes" whether or not it fails.
        if (fs_.nextCallFails(Kind::Write, path_.string() + " " + std::to_string(size) + " bytes"))
            return fs_.injected(path_);
        return real_->write(data, size);
    }
    archive::Status flush() override {
        if (fs_.nextCallFails(Kind::Flush, path_.string())) return fs_.injected(path_);
        return real_->flush();
    }
    archive::Status sync() override {
        if (fs_.nextCallFails(Kind::Sync, path_.string())) return fs_.injected(path_);
        return real_->sync();
    }
    archive::Status close() override {
        // The verdict is taken first but acted on last, because the real file has to be closed
        // either way. The real close does not go through the counted calls, so lastError_ still
        // belongs to this call when injected() reads it. An injected failure hides the real
        // close's own status.
        const bool fails = fs_.nextCallFails(Kind::Close, path_.string());
        archive::Status closed = real_->close();
        if (fails) return fs_.injected(path_);
        return closed;
    }

private:
    std::unique_ptr<archive::WritableFile> real_;
    FaultyFileSystem& fs_;
    // The path itself, not its narrow spelling, which on Windows is in the
    // code page and would turn the name in a failure into mojibake.
    std::filesystem::path path_;
};

// The lock's record calls are counted like the other calls that change the
// disk.
class FaultyLock final : public archive::FileLock {
public:
    FaultyLock(std::unique_ptr<archive::FileLock> real, FaultyFileSystem& fs, std::string path)
        : real_(std::move(real)), fs_(fs), path_(std::move(path)) {}
    archive::Status record(std::string_view text) override {
        std::string detail = path_;
        // An empty text would leave nothing visible after the path in the log, so it is spelled
        // out as "cleared".
        if (text.empty()) {
            detail += " cleared";
        } else {
            detail += ' ';
            detail.append(text);
        }
        if (fs_.nextCallFails(Kind::Record, std::move(detail))) return fs_.injected(path_);
        return real_->record(text);
    }

private:
    std::unique_ptr<archive::FileLock> real_;
    FaultyFileSystem& fs_;
    std::string path_;
};

using ReadKind = FaultyFileSystem::ReadKind;

// What a file from openRead reads from: the real file, or bytes in memory.
// Each read call is numbered and may fail.
class FaultyReadableFile final : public archive::ReadableFile {
public:
    // openRead passes either a real file or a memory block and null for the other; the methods
    // test memory_ to know which one to use.
    FaultyReadableFile(std::unique_ptr<archive::ReadableFile> real,
                       std::shared_ptr<const std::vector<unsigned char>> memory, FaultyFileSystem& fs,
                       std::string path)
        : real_(std::move(real)), memory_(std::move(memory)), fs_(fs), path_(std::move(path)) {
        // Paired with the destructor, so the count of open files covers disk and memory files
        // alike.
        fs_.fileOpened();
    }
    ~FaultyReadableFile() override { fs_.fileClosed(); }

    archive::LengthResult length() const override {
        if (const int error = fs_.nextReadFails(ReadKind::Length, path_)) return {-1, error};
        if (memory_) return {static_cast<std::int64_t>(memory_->size()), 0};
        return real_->length();
    }
    archive::ReadResult readAt(std::int64_t offset, void* buffer, std::size_t count) const override {
        const std::string detail = path_ + " " + std::to_string(offset) + "+" + std::to_string(count);
        if (const int error = fs_.nextReadFails(ReadKind::Read, detail)) return {0, error};
        if (!memory_) return real_->readAt(offset, buffer, count);
        archive::ReadResult r;
        // Checking for a negative offset first keeps the cast to unsigned meaningful. An offset at
        // or past the end gives the default result, with nothing copied.
        if (offset < 0 || static_cast<std::uint64_t>(offset) >= memory_->size()) return r;
        // The subtraction cannot wrap, since offset is below the size here. With 10 bytes in
        // memory, a read of 20 at offset 4 delivers min(20, 6) = 6 bytes.
        r.bytes = std::min(count, memory_->size() - static_cast<std::size_t>(offset));
        std::memcpy(buffer, memory_->data() + offset, r.bytes);
        return r;
    }
    // Mapping is not a numbered read call, so no read rule can make it fail; only refuseMapping()
    // does.
    archive::FileView map(std::int64_t size) override {
        if (fs_.mappingRefused()) return {};
        if (!memory_) return real_->map(size);
        if (size <= 0 || static_cast<std::uint64_t>(size) > memory_->size()) return {};
        // The view points straight into the shared bytes, without a copy. This file's shared_ptr
        // keeps them alive even if addMemoryFile replaces the entry for the path meanwhile.
        return {memory_->data(), size};
    }
    std::optional<archive::FileStamp> stamp() const override {
        if (!memory_) return real_->stamp();
        archive::FileStamp s;
        // The address of the byte block serves as the file's identity: two opens of the same
        // memory file get equal values, while bytes added anew under the path while the old ones
        // are still open get another.
        s.file = reinterpret_cast<std::uintptr_t>(memory_.get());
        s.size = static_cast<std::int64_t>(memory_->size());
        return s;
    }
    // No descriptor: a copy inside the operating system would read around
    // the counted calls.

private:
    std::unique_ptr<archive::ReadableFile> real_;
    std::shared_ptr<const std::vector<unsigned char>> memory_;
    FaultyFileSystem& fs_;
    std::string path_;
};

}  // namespace

FaultyFileSystem::FaultyFileSystem(archive::FileSystem& real) : real_(real) {}

void FaultyFileSystem::failCall(std::size_t number, int error) {
    // Rules add up and are never dropped. The number counts from this object's first call, not
    // from now, so a rule for a number already used has no effect.
    failNumbers_.push_back({number, error});
}

void FaultyFileSystem::failKind(Kind kind, std::size_t n, int error) {
    // The n-th call is also counted from the object's start: after two writes, a rule with n = 3
    // hits the very next write.
    failKinds_.push_back({kind, n, error});
}

std::size_t FaultyFileSystem::failedCount() const {
    // Counts injected failures only; a call that the real file system refused is logged with
    // failed = false.
    return static_cast<std::size_t>(
        std::count_if(calls_.begin(), calls_.end(), [](const Call& c) { return c.failed; }));
}

const char* FaultyFileSystem::kindName(Kind kind) {
    // A new Kind needs a name here and a larger kindCounts_, which is indexed by the enumerator's
    // value.
    switch (kind) {
        case Kind::CreateForWrite: return "create";
        case Kind::Write: return "write";
        case Kind::Flush: return "flush";
        case Kind::Sync: return "sync";
        case Kind::Close: return "close";
        case Kind::Remove: return "remove";
        case Kind::RenameNoReplace: return "rename";
        case Kind::SyncDirectory: return "syncdir";
        case Kind::Lock: return "lock";
        case Kind::Link: return "link";
        case Kind::Exchange: return "exchange";
        case Kind::RenameReplacing: return "replace";
        case Kind::Record: return "record";
    }
    return "?";
}

std::string FaultyFileSystem::describe() const {
    std::ostringstream out;
    for (const Call& c : calls_) {
        out << c.number << ' ' << kindName(c.kind) << ' ' << c.detail;
        if (c.failed) out << " failed";
        out << '\n';
    }
    return out.str();
}

bool FaultyFileSystem::nextCallFails(Kind kind, std::string detail) {
    // Each counted call appends exactly one entry below, so the log's size gives the next number.
    const std::size_t number = calls_.size() + 1;
    // Counted even when no rule exists, and incremented before use, so that n starts at 1 and 0
    // stays free to mean every call.
    const std::size_t nthOfKind = ++kindCounts_[static_cast<std::size_t>(kind)];
    bool fails = false;
    int error = 0;
    // Number rules are tried before kind rules, and the first match settles the error. With
    // failCall(3, 5) and a rule failing every write with 28, a write that is call 3 fails with 5
    // and other writes with 28.
    for (const NumberRule& rule : failNumbers_) {
        if (rule.number != number || fails) continue;
        fails = true;
        error = rule.error;
    }
    for (const KindRule& rule : failKinds_) {
        if (fails || rule.kind != kind || (rule.n != 0 && rule.n != nthOfKind)) continue;
        fails = true;
        error = rule.error;
    }
    calls_.push_back({number, kind, std::move(detail), fails});
    // Also reset to 0 by a call that passes, so an error never carries over to a later one.
    lastError_ = error;
    return fails;
}

archive::Status FaultyFileSystem::injected(const std::filesystem::path& path) const {
    if (lastError_ != 0) return archive::Status::fromSystemError(lastError_, path);
    return archive::Status::failure(archive::StatusCode::Failed, path, "injected failure");
}

archive::CreateResult FaultyFileSystem::createForWrite(const std::filesystem::path& path) {
    if (nextCallFails(Kind::CreateForWrite, path.string())) return {nullptr, injected(path)};
    archive::CreateResult real = real_.createForWrite(path);
    // A real failure is handed back as it is, although the call has already been counted.
    if (!real.file) return real;
    return {std::make_unique<FaultyFile>(std::move(real.file), *this, path), {}};
}

archive::CreateResult FaultyFileSystem::createNew(const std::filesystem::path& path,
                                                  const std::filesystem::path& permissionsOf) {
    if (nextCallFails(Kind::CreateForWrite, path.string())) return {nullptr, injected(path)};
    archive::CreateResult real = real_.createNew(path, permissionsOf);
    if (!real.file) return real;
    return {std::make_unique<FaultyFile>(std::move(real.file), *this, path), {}};
}

archive::LockAttempt FaultyFileSystem::lockExclusive(const std::filesystem::path& lockFile) {
    if (nextCallFails(Kind::Lock, lockFile.string())) {
        archive::LockAttempt failed;
        failed.status = injected(lockFile);
        return failed;
    }
    archive::LockAttempt real = real_.lockExclusive(lockFile);
    // An attempt that got no lock keeps its null pointer and its status; wrapping it would make it
    // look like a lock was held.
    if (real.lock) real.lock = std::make_unique<FaultyLock>(std::move(real.lock), *this, lockFile.string());
    return real;
}

// The error number of a matching rule is not reported here or in exchange: the status is
// Unsupported whatever number the test chose.
archive::Status FaultyFileSystem::linkNoReplace(const std::filesystem::path& existing,
                                                const std::filesystem::path& newName) {
    // A failing link is refused, as on a file system without hard links.
    if (nextCallFails(Kind::Link, existing.string() + " -> " + newName.string()))
        return archive::Status::failure(archive::StatusCode::Unsupported, newName, "injected refusal");
    return real_.linkNoReplace(existing, newName);
}

archive::Status FaultyFileSystem::exchange(const std::filesystem::path& a, const std::filesystem::path& b) {
    // A failing exchange is one the file system cannot make.
    if (nextCallFails(Kind::Exchange, a.string() + " <-> " + b.string()))
        return archive::Status::failure(archive::StatusCode::Unsupported, b, "injected refusal");
    return real_.exchange(a, b);
}

archive::Status FaultyFileSystem::renameReplacing(const std::filesystem::path& from,
                                                  const std::filesystem::path& to) {
    // The failure names the destination, as in renameNoReplace, while the log shows both names.
    if (nextCallFails(Kind::RenameReplacing, from.string() + " -> " + to.string())) return injected(to);
    return real_.renameReplacing(from, to);
}

archive::Status FaultyFileSystem::remove(const std::filesystem::path& path) {
    if (nextCallFails(Kind::Remove, path.string())) return injected(path);
    return real_.remove(path);
}

archive::Status FaultyFileSystem::renameNoReplace(const std::filesystem::path& from,
                                                  const std::filesystem::path& to) {
    if (nextCallFails(Kind::RenameNoReplace, from.string() + " -> " + to.string())) return injected(to);
    return real_.renameNoReplace(from, to);
}

archive::Status FaultyFileSystem::canOpenForRead(const std::filesystem::path& path) {
    return real_.canOpenForRead(path);
}

bool FaultyFileSystem::sameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
    return real_.sameFile(a, b);
}

archive::Status FaultyFileSystem::syncDirectory(const std::filesystem::path& dir) {
    if (nextCallFails(Kind::SyncDirectory, dir.string())) return injected(dir);
    return real_.syncDirectory(dir);
}

void FaultyFileSystem::failReadCall(std::size_t number, int error) {
    // The nonzero number makes this a number rule, so ReadKind::Open is only a filler and is not
    // compared. A number of 0 would turn it into a rule for every open.
    readRules_.push_back({number, ReadKind::Open, 0, error});
}

void FaultyFileSystem::failReadKind(ReadKind kind, int error, std::size_t n) {
    // Number 0 marks a kind rule. The error must not be 0, because nextReadFails returns 0 for a
    // call that goes ahead.
    readRules_.push_back({0, kind, n, error});
}

void FaultyFileSystem::addMemoryFile(const std::filesystem::path& path, std::vector<unsigned char> bytes) {
    // Lookup compares paths as written, without asking the disk, so openRead must be given the
    // same spelling: "dir/./a.mul" does not find "dir/a.mul". Adding a path again replaces its
    // bytes for later opens.
    memoryFiles_[path] = std::make_shared<const std::vector<unsigned char>>(std::move(bytes));
}

const char* FaultyFileSystem::readKindName(ReadKind kind) {
    switch (kind) {
        case ReadKind::Open: return "open";
        case ReadKind::Length: return "length";
        case ReadKind::Read: return "read";
    }
    return "?";
}

std::string FaultyFileSystem::describeReads() const {
    std::ostringstream out;
    for (const ReadCall& c : readCalls_) {
        out << c.number << ' ' << readKindName(c.kind) << ' ' << c.detail;
        if (c.error != 0) out << " failed (" << c.error << ')';
        out << '\n';
    }
    return out.str();
}

int FaultyFileSystem::nextReadFails(ReadKind kind, std::string detail) {
    const std::size_t number = readCalls_.size() + 1;
    const std::size_t nthOfKind = ++readKindCounts_[static_cast<std::size_t>(kind)];
    int error = 0;
    for (const ReadRule& rule : readRules_) {
        // A rule is matched either by number or by kind, never both. The rule {0, Read, 2, 5} lets
        // the first read pass and fails the second with 5.
        const bool matches = rule.number != 0 ? rule.number == number
                                              : rule.kind == kind && (rule.n == 0 || rule.n == nthOfKind);
        // The first matching rule in the order of registration wins; unlike in nextCallFails,
        // number rules have no precedence.
        if (matches && error == 0) error = rule.error;
    }
    readCalls_.push_back({number, kind, std::move(detail), error});
    return error;
}

archive::OpenResult FaultyFileSystem::openRead(const std::filesystem::path& path) {
    // Asked before the memory lookup, so that opening a memory file is numbered and can fail like
    // any other.
    if (const int error = nextReadFails(ReadKind::Open, path.string()))
        return {nullptr, archive::Status::fromSystemError(error, path)};
    const auto memory = memoryFiles_.find(path);
    if (memory != memoryFiles_.end())
        return {std::make_unique<FaultyReadableFile>(nullptr, memory->second, *this, path.string()), {}};
    archive::OpenResult real = real_.openRead(path);
    if (!real.file) return real;
    return {std::make_unique<FaultyReadableFile>(std::move(real.file), nullptr, *this, path.string()), {}};
}

}  // namespace testing_support
