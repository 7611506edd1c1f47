/*
 * Runs whole archive rebuilds in temporary folders and compares the bytes found under each name
 * afterwards with archives built independently. A Folder lays out the previous archive and an
 * older backup, rebuild() takes them through load, begin, write and commit, and the helpers judge
 * the folder by the reported outcome. Refusing link and exchange calls steers the swap into one of
 * its three ways. Two tests first count the file calls of an undisturbed run, then repeat the run
 * once per call with a failure or a signal there. A further begin() on the real file system then
 * has to bring the folder back to a settled state.
 */
#include "archive/rebuild_transaction.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "archive/block_archive.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/test_support.h"

namespace archive {
namespace {

// There is no default label, so a compiler can warn when an enumerator has no case here; the "?"
// is for values outside the enumeration. PrintTo() below stands in archive itself, the namespace
// of the type, because GoogleTest finds it by argument-dependent lookup.
const char* outcomeName(RebuildTransaction::Outcome o) {
    using Outcome = RebuildTransaction::Outcome;
    switch (o) {
        case Outcome::NotStarted: return "NotStarted";
        case Outcome::InUse: return "InUse";
        case Outcome::InputChanged: return "InputChanged";
        case Outcome::WriteFailed: return "WriteFailed";
        case Outcome::NotReplaced: return "NotReplaced";
        case Outcome::InPlaceWithError: return "InPlaceWithError";
        case Outcome::Replaced: return "Replaced";
    }
    return "?";
}

}  // namespace

// Outcomes by name in the test's messages.
void PrintTo(RebuildTransaction::Outcome o, std::ostream* os) { *os << outcomeName(o); }

}  // namespace archive

namespace {

namespace fs = std::filesystem;
using archive::FileSystem;
using archive::RebuildTransaction;
using archive::StatusCode;
using Outcome = archive::RebuildTransaction::Outcome;
using archive::outcomeName;
using Kind = testing_support::FaultyFileSystem::Kind;
using testing_support::Block;
using testing_support::Bytes;
using testing_support::FaultyFileSystem;
using testing_support::TempDir;
using testing_support::archiveWithBlocks;
using testing_support::fileExists;
using testing_support::pattern;
using testing_support::readFile;
using testing_support::writeFile;

// Used where no fault is wanted, above all for the next run that has to tidy up after a disturbed
// one.
FileSystem& real() { return FileSystem::system(); }


// The blocks of the previous archive, out of order so that a rebuild
// changes its bytes.
std::vector<Block> previousBlocks() {
    return {{2, 0, pattern(40, 1)}, {1, 3, pattern(30, 2)}, {1, 1, pattern(25, 3)}};
}

// What a rebuild of previousArchive() writes: the same blocks, sorted.
Bytes previousArchive() { return archiveWithBlocks(previousBlocks()); }
// The expected bytes are made without RebuildTransaction, so that a comparison with them tests the
// whole path through load and write.
Bytes rebuiltArchive() {
    std::vector<Block> blocks = previousBlocks();
    // Sorts by file, then by block: (2,0), (1,3), (1,1) becomes (1,1), (1,3), (2,0). No pair
    // occurs twice, so the unstable sort still gives one fixed result.
    std::sort(blocks.begin(), blocks.end(),
              [](const Block& a, const Block& b) { return a.file != b.file ? a.file < b.file : a.block < b.block; });
    return archiveWithBlocks(blocks);
}
// The backup an earlier rebuild left.
Bytes olderBackup() { return archiveWithBlocks({{4, 4, pattern(12, 9)}}); }

// An archive and the names beside it.
struct Folder {
    // Has to stay the first member: the paths below are initialized from it in the order of
    // declaration, and it is destroyed after them.
    TempDir dir;
    fs::path archive = dir / "verdata.mul";
    // Before the :: the name archive means the namespace, in the parentheses the member above,
    // which therefore has to be declared before this one.
    fs::path temporary = archive::temporaryPathOf(archive);
    fs::path backup = archive::backupPathOf(archive);
    fs::path pending = archive::pendingBackupPathOf(archive);
    fs::path partial = archive::partialCopyPathOf(archive);
    fs::path lock = archive::lockPathOf(archive);

    // The previous archive at the name and an older backup beside it.
    void lay() {
        writeFile(archive, previousArchive());
        // Mode 0640 differs from the 0644 that a new file gets under the common umask 022, so a
        // swap that fails to carry the mode over shows up in the tests.
        fs::permissions(archive, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        writeFile(backup, olderBackup());
    }
    // A missing file gives nullopt and an empty file gives empty Bytes, so comparing the result
    // with an expected archive fails plainly when the name is free.
    std::optional<Bytes> bytesAt(const fs::path& p) const {
        if (!fileExists(p)) return std::nullopt;
        return readFile(p);
    }
    // Gives an empty string both for a missing lock file and for an empty one; whether the file
    // exists has to be asked separately.
    std::string record() const {
        const std::optional<Bytes> b = bytesAt(lock);
        return b ? std::string(b->begin(), b->end()) : std::string();
    }
    // The names a finished or recovered run must not leave.
    void expectNoLeftover() const {
        // Callers let the transaction go out of scope first, because the lock file is among the
        // names checked. Tests that still hold a transaction check just the temporary and pending
        // names.
        EXPECT_FALSE(fileExists(temporary)) << "X left";
        EXPECT_FALSE(fileExists(pending)) << ".bakX left";
        EXPECT_FALSE(fileExists(partial)) << ".bak.part left";
        EXPECT_FALSE(fileExists(lock)) << ".lock left, holding \"" << record() << "\"";
    }
};

// Stages that were not reached leave their Status default-constructed, so a later status means
// something only when the stages before it succeeded.
struct RunResult {
    archive::Status loaded, begun, checked, written, committed;
    Outcome outcome = Outcome::NotStarted;
    fs::path previous;
};

// One rebuild of the archive at path as the repair does it: load, begin,
// the archive as its input, write, commit. No test assertions: a forked
// child runs it too.
RunResult rebuild(const fs::path& path, FileSystem& fs) {
    RunResult r;
    archive::BlockArchive source;
    r.loaded = source.load(path);
    // Without a loaded source no transaction is made, and the outcome stays NotStarted.
    if (!r.loaded) return r;
    RebuildTransaction tx(path, fs);
    r.begun = tx.begin();
    if (r.begun) {
        // The identity comes from the load, not from the file as it is now, so a change made
        // between load() and begin() counts as a change too.
        tx.addInput(path, source.identity());
        // The result is kept for the caller but does not stop the run; commit() has to come to its
        // own verdict on the inputs.
        r.checked = tx.checkInputs();
        archive::BuildOrder order;
        // The key holds file and block for the order and i to find the record in source again.
        // Record 0 is (2,0) here, yet it is written last.
        for (std::int32_t i = 0; i < source.recordCount(); ++i) {
            const archive::IndexEntry& e = *source.entryAt(i);
            order.insert(archive::SortKey::plain(e.file, e.block, i));
        }
        archive::NullProgressSink progress;
        // The BlockSource refers to source, which therefore has to stay loaded until write()
        // returns and is cleared after that.
        const RebuildTransaction::Written w = tx.write(order, archive::BlockSource(source), progress, tx.target());
        source.clear();
        r.written = w.status;
        // commit() is called after a successful write and not otherwise; after a failed one the
        // outcome alone tells how the run ended.
        if (w.status) r.committed = tx.commit();
    }
    // Both values are read while tx is alive. It is destroyed on return, so callers look at the
    // folder after the transaction has ended.
    r.outcome = tx.outcome();
    r.previous = tx.previousArchive();
    return r;
}

// The three ways of the swap, and the refusals that force each.
struct Way {
    const char* name;
    // The kinds of call that fail in this way. An empty list lets the transaction take its first
    // choice.
    std::vector<Kind> refused;
};
// The lists follow the order of fallback: link is tried first, exchange when link is refused, and
// a copy when both are. With {Link} refused the run has to end in the exchange way.
const Way kWays[] = {
    {"link", {}},
    {"exchange", {Kind::Link}},
    {"copy", {Kind::Link, Kind::Exchange}},
};

// Refusing by kind can be combined with failCall() on the same object, so a forced way can be hit
// by a single failure as well.
void force(FaultyFileSystem& fs, const Way& way) {
    for (const Kind k : way.refused) fs.failKind(k);
}

// Whether a call of this kind was made and went through.
bool madeCall(const FaultyFileSystem& fs, Kind kind) {
    // The call list holds failed calls too. In the exchange way the refused link attempt is
    // recorded, and without the test of failed it would count as the way taken.
    return std::any_of(fs.calls().begin(), fs.calls().end(),
                       [&](const FaultyFileSystem::Call& c) { return c.kind == kind && !c.failed; });
}

fs::perms permsOf(const fs::path& p) { return fs::status(p).permissions(); }

// A second run's begin() on the folder, and its end: the lock released.
void nextRunBegins(const Folder& f) {
    // No archive is written here: begin() does the recovery, and the destructor of next ends the
    // run when this function returns. Check the folder before calling this if the state left by
    // the earlier run matters.
    RebuildTransaction next(f.archive, real());
    const archive::Status begun = next.begin();
    ASSERT_TRUE(begun) << begun.message();
}

// After a next run: the previous archive is the backup when the new one
// took the name; otherwise both are as they were. Nothing else is left.
void expectSettled(const Folder& f) {
    const std::optional<Bytes> name = f.bytesAt(f.archive);
    ASSERT_TRUE(name);
    // The bytes at the name decide which of two states is right. With the new archive there, the
    // older backup has to have given way to the previous archive; with the previous archive there,
    // the older backup has to be intact. A mixture, such as the new archive beside the older
    // backup, fails.
    if (*name == rebuiltArchive()) {
        EXPECT_EQ(f.bytesAt(f.backup), previousArchive()) << "the previous archive is not the backup";
    } else {
        EXPECT_EQ(*name, previousArchive()) << "the name holds neither archive";
        EXPECT_EQ(f.bytesAt(f.backup), olderBackup()) << "the older backup went";
    }
    f.expectNoLeftover();
}

TEST(RebuildTransactionTest, EachWayPutsTheNewArchiveInPlaceAndKeepsThePreviousOne) {
    for (const Way& way : kWays) {
        SCOPED_TRACE(way.name);
        Folder f;
        f.lay();
        // Read before the run, because afterwards another file stands at this name.
        const fs::perms mode = permsOf(f.archive);
        FaultyFileSystem faulty;
        force(faulty, way);

        const RunResult r = rebuild(f.archive, faulty);

        ASSERT_TRUE(r.begun) << r.begun.message();
        ASSERT_TRUE(r.written) << r.written.message();
        EXPECT_TRUE(r.committed) << r.committed.message() << "\n" << faulty.describe();
        EXPECT_EQ(r.outcome, Outcome::Replaced) << outcomeName(r.outcome);
        // After a full success the reported place of the previous archive is the final backup
        // name, not one of the names used in between.
        EXPECT_EQ(r.previous, f.backup);
        EXPECT_EQ(f.bytesAt(f.archive), rebuiltArchive());
        EXPECT_EQ(f.bytesAt(f.backup), previousArchive());
        EXPECT_EQ(permsOf(f.backup), mode);
        EXPECT_EQ(permsOf(f.archive), mode);
        f.expectNoLeftover();

        // The way the run took is the one forced.
        EXPECT_EQ(madeCall(faulty, Kind::Link), std::string(way.name) == "link") << faulty.describe();
        // False is expected in the link way because exchange is not needed there, and in the copy
        // way because the attempt is refused.
        EXPECT_EQ(madeCall(faulty, Kind::Exchange), std::string(way.name) == "exchange") << faulty.describe();
        // A copy is recognized by the file it writes, a CreateForWrite whose detail names
        // .bak.part.
        bool copied = false;
        for (const FaultyFileSystem::Call& call : faulty.calls())
            copied = copied || (call.kind == Kind::CreateForWrite && call.detail.find(".bak.part") != std::string::npos);
        EXPECT_EQ(copied, std::string(way.name) == "copy") << faulty.describe();
    }
}

// What a run left, whatever call failed: a whole archive at the name, the
// previous archive where the outcome says, the older backup untouched
// unless the new archive took the name.
void expectConsistent(const Folder& f, const RunResult& r) {
    // This is for the folder straight after the run, before recovery, so leftover temporary files
    // are no failure here. expectSettled() is the stricter check for the time after the next
    // begin().
    const std::optional<Bytes> name = f.bytesAt(f.archive);
    ASSERT_TRUE(name) << "nothing at the name";
    switch (r.outcome) {
        case Outcome::Replaced:
            EXPECT_EQ(*name, rebuiltArchive());
            EXPECT_EQ(r.previous, f.backup);
            EXPECT_EQ(f.bytesAt(f.backup), previousArchive());
            EXPECT_TRUE(r.committed) << r.committed.message();
            break;
        case Outcome::InPlaceWithError:
            EXPECT_EQ(*name, rebuiltArchive());
            // The new archive has the name, but a later step failed. The previous one may then
            // still be at a name used on the way to the backup, and the outcome is of use to a
            // caller only if previousArchive() says where.
            ASSERT_FALSE(r.previous.empty());
            EXPECT_EQ(f.bytesAt(r.previous), previousArchive()) << "previous archive not at " << r.previous;
            // If the previous archive has not reached the backup name, nothing may have been
            // removed there. If r.previous is f.pending, for example, both that file and the older
            // backup exist side by side.
            if (r.previous != f.backup) {
                EXPECT_EQ(f.bytesAt(f.backup), olderBackup()) << "the older backup went";
            }
            EXPECT_FALSE(r.committed);
            break;
        // Nobody else holds the lock or touches the archive in these runs, so even a failing lock
        // call or input check must not be reported as another run or as a change.
        case Outcome::InUse:
        case Outcome::InputChanged:
            ADD_FAILURE() << "no other run and no change, yet " << outcomeName(r.outcome);
            break;
        case Outcome::NotStarted:
        case Outcome::WriteFailed:
        case Outcome::NotReplaced:
            EXPECT_EQ(*name, previousArchive()) << outcomeName(r.outcome) << " but the name changed";
            EXPECT_EQ(f.bytesAt(f.backup), olderBackup()) << "the older backup went";
            // One of the three statuses has to carry the error; an outcome of failure with three
            // good statuses would hide the cause from the caller.
            EXPECT_FALSE(r.begun && r.written && r.committed) << "failed run reported success";
            break;
    }
}

// The first pass counts the calls of a run in which nothing fails beyond the forced refusals. The
// second repeats it in a fresh folder for each k from 1 to that count. A failure may lead to
// another way of the swap, so the outcome is not fixed per k but handed to expectConsistent().
TEST(RebuildTransactionTest, AFailureAtAnyCallLeavesTheNamesConsistentAndTheNextRunTidies) {
    for (const Way& way : kWays) {
        SCOPED_TRACE(way.name);
        std::size_t calls = 0;
        {
            Folder f;
            f.lay();
            FaultyFileSystem probe;
            force(probe, way);
            const RunResult r = rebuild(f.archive, probe);
            ASSERT_EQ(r.outcome, Outcome::Replaced) << probe.describe();
            calls = probe.callCount();
        }
        // Guards against a probe that counts hardly anything, with which the loop below would pass
        // without testing much.
        ASSERT_GT(calls, 5u);
        for (std::size_t k = 1; k <= calls; ++k) {
            Folder f;
            f.lay();
            FaultyFileSystem faulty;
            force(faulty, way);
            faulty.failCall(k);
            const RunResult r = rebuild(f.archive, faulty);
            // Placed after the run because the text includes its outcome and the calls it made.
            SCOPED_TRACE("call " + std::to_string(k) + " failed; outcome " + outcomeName(r.outcome) + "\n" +
                         faulty.describe());
            ASSERT_TRUE(r.loaded);
            expectConsistent(f, r);
            // The order matters: begin() moves and removes what the failed run left, so
            // expectConsistent() has to look first.
            nextRunBegins(f);
            expectSettled(f);
        }
    }
}

// Folder states that a run that died leaves, and what begin() makes of them.
TEST(RebuildTransactionTest, BeginRecoversWhatARunThatDiedLeft) {
    const Bytes earlier = archiveWithBlocks({{7, 1, pattern(33, 5)}});  // the archive before the last rebuild
    // leave() puts the remains into a folder that lay() has filled, and backupAfter is what the
    // backup has to hold once begin() has dealt with them.
    struct Case {
        const char* name;
        std::function<void(const Folder&)> leave;
        std::optional<Bytes> backupAfter;  // none: the older backup stays
    };
    const Case cases[] = {
        {".bakX a second name of the archive",
         [](const Folder& f) { fs::create_hard_link(f.archive, f.pending); }, std::nullopt},
        {".bakX a copy of the archive", [](const Folder& f) { writeFile(f.pending, previousArchive()); },
         std::nullopt},
        {".bakX the archive before the swap", [&](const Folder& f) { writeFile(f.pending, earlier); }, earlier},
        {".bak.part", [](const Folder& f) { writeFile(f.partial, pattern(17, 6)); }, std::nullopt},
        {"X without a record", [](const Folder& f) { writeFile(f.temporary, rebuiltArchive()); }, std::nullopt},
        {"X named by the record",
         [&](const Folder& f) {
             // The temporary file is written first because the record is made from its stamp.
             // Record and file then match, which marks the file as an archive swapped out of the
             // name, so it has to become the backup instead of being discarded.
             writeFile(f.temporary, earlier);
             writeFile(f.lock, archive::exchangeRecord(*archive::stampOf(f.temporary)));
         },
         earlier},
        {"a record naming another file",
         [](const Folder& f) {
             // Here the stamp is that of the archive, not of the temporary file. The record does
             // not vouch for the temporary file, which is removed while the older backup stays.
             writeFile(f.temporary, rebuiltArchive());
             writeFile(f.lock, archive::exchangeRecord(*archive::stampOf(f.archive)));
         },
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folder f;
        f.lay();
        c.leave(f);
        {
            // The inner scope lets the record be checked while the transaction is alive, and the
            // lock file after it has ended.
            RebuildTransaction tx(f.archive, real());
            const archive::Status begun = tx.begin();
            ASSERT_TRUE(begun) << begun.message();
            EXPECT_EQ(f.record(), "") << "the record is not cleared";
        }
        EXPECT_EQ(f.bytesAt(f.archive), previousArchive());
        EXPECT_EQ(f.bytesAt(f.backup), c.backupAfter ? *c.backupAfter : olderBackup());
        f.expectNoLeftover();
    }
}

// Covers the two states in which begin() has to move an earlier archive to the backup name. When
// that move is refused, begin() must fail and keep the file, since it may be the sole copy of that
// archive.
TEST(RebuildTransactionTest, RecoveryThatCannotMoveTheFileFailsBeginAndLeavesIt) {
    const Bytes earlier = archiveWithBlocks({{7, 1, pattern(33, 5)}});
    struct Case {
        const char* name;
        bool exchanged;  // X and the record, else .bakX
    };
    for (const Case c : {Case{".bakX the archive before the swap", false}, Case{"X named by the record", true}}) {
        SCOPED_TRACE(c.name);
        Folder f;
        f.lay();
        // The file that recovery has to move: the temporary one after an exchange, the pending
        // backup otherwise. The error has to name this path.
        const fs::path holder = c.exchanged ? f.temporary : f.pending;
        writeFile(holder, earlier);
        std::string record;
        if (c.exchanged) {
            record = archive::exchangeRecord(*archive::stampOf(f.temporary));
            writeFile(f.lock, record);
        }
        FaultyFileSystem faulty;
        // Replacing renames are refused, which is enough to stop the move onto the existing
        // backup.
        faulty.failKind(Kind::RenameReplacing);
        {
            RebuildTransaction tx(f.archive, faulty);
            const archive::Status begun = tx.begin();
            EXPECT_FALSE(begun);
            EXPECT_EQ(begun.pathText(), archive::pathText(holder)) << begun.message();
            EXPECT_EQ(tx.outcome(), Outcome::NotStarted);
        }
        EXPECT_EQ(f.bytesAt(holder), earlier);
        EXPECT_EQ(f.bytesAt(f.archive), previousArchive());
        EXPECT_EQ(f.bytesAt(f.backup), olderBackup());
        // The next run still knows what X holds.
        if (c.exchanged) {
            // If the record were cleared by the failed begin() or by the destructor, the next run
            // would see a temporary file without a record and discard it, and the earlier archive
            // would be lost.
            EXPECT_EQ(f.record(), record);
        }

        // With working renames the same folder recovers completely, so the failed attempt has done
        // no lasting harm.
        nextRunBegins(f);
        EXPECT_EQ(f.bytesAt(f.backup), earlier);
        f.expectNoLeftover();
    }
}

// Changes another program makes to the archive after it was loaded.
TEST(RebuildTransactionTest, AnInputChangedAfterLoadingIsNeverReplaced) {
    struct Case {
        const char* name;
        std::function<void(const Folder&)> change;
    };
    const Case cases[] = {
        {"rewritten in place, a newer time",
         [](const Folder& f) { writeFile(f.archive, archiveWithBlocks({{3, 3, pattern(50, 8)}})); }},
        {"the same index, other block bytes, the time set back",
         [](const Folder& f) {
             // The time is saved and put back so that neither it nor the size gives the change
             // away.
             const fs::file_time_type time = fs::last_write_time(f.archive);
             Bytes bytes = readFile(f.archive);
             // The exclusive or with 0xFF changes the byte whatever its value, 0x00 to 0xFF for
             // instance, and keeps the length.
             bytes.back() ^= 0xFF;
             writeFile(f.archive, bytes);
             fs::last_write_time(f.archive, time);
         }},
        {"another file with the same bytes renamed over it",
         [](const Folder& f) {
             // Bytes and modification time are made equal before the rename, so what remains
             // different is the file itself. Taking the new file for the loaded one would be wrong
             // even though their contents agree.
             const fs::path other = f.dir / "other";
             writeFile(other, readFile(f.archive));
             fs::last_write_time(other, fs::last_write_time(f.archive));
             fs::rename(other, f.archive);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folder f;
        f.lay();
        archive::BlockArchive source;
        ASSERT_TRUE(source.load(f.archive));
        // The steps of rebuild() are written out here because the change has to fall between
        // write() and commit().
        const archive::ArchiveIdentity loaded = source.identity();
        RebuildTransaction tx(f.archive, real());
        ASSERT_TRUE(tx.begin());
        tx.addInput(f.archive, loaded);
        // The check has to pass first; otherwise the Changed status below could come from
        // something other than the change under test.
        ASSERT_TRUE(tx.checkInputs());
        archive::BuildOrder order;
        for (std::int32_t i = 0; i < source.recordCount(); ++i)
            order.insert(archive::SortKey::plain(source.entryAt(i)->file, source.entryAt(i)->block, i));
        archive::NullProgressSink progress;
        ASSERT_TRUE(tx.write(order, archive::BlockSource(source), progress, tx.target()).status);
        source.clear();

        // Past the file system clock's tick, so that only the change itself
        // can tell the files apart.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        c.change(f);
        // Read after the change and before commit(), to show later that the other program's file
        // was left byte for byte.
        const Bytes changed = readFile(f.archive);

        const archive::Status checked = tx.checkInputs();
        EXPECT_EQ(checked.code(), StatusCode::Changed) << checked.message();
        // A caller that goes on after a failed check still gets Changed, and the outcome becomes
        // InputChanged, not NotReplaced.
        const archive::Status committed = tx.commit();
        EXPECT_EQ(committed.code(), StatusCode::Changed) << committed.message();
        EXPECT_EQ(committed.pathText(), archive::pathText(f.archive));
        EXPECT_EQ(tx.outcome(), Outcome::InputChanged) << outcomeName(tx.outcome());
        EXPECT_EQ(f.bytesAt(f.archive), changed);
        EXPECT_EQ(f.bytesAt(f.backup), olderBackup());
        // The transaction is still alive here, so commit() itself has to have removed these files;
        // the lock file is left out for that reason.
        EXPECT_FALSE(fileExists(f.temporary));
        EXPECT_FALSE(fileExists(f.pending));
    }
}

// A patch-only build: the archive did not exist, so nothing is kept, and
// the new archive takes the name only while it is free.
TEST(RebuildTransactionTest, ANewArchiveTakesOnlyAFreeName) {
    for (const bool taken : {false, true}) {
        SCOPED_TRACE(taken ? "a file took the name meanwhile" : "the name stays free");
        // lay() is not called, so the archive and the names beside it are free at the start.
        Folder f;
        const fs::path patchPath = f.dir / "patchdata.mul";
        writeFile(patchPath, previousArchive());
        archive::BlockArchive patch;
        ASSERT_TRUE(patch.load(patchPath));
        RebuildTransaction tx(f.archive, real());
        ASSERT_TRUE(tx.begin());
        // The patch file is the one input. The archive is not registered, as there was nothing to
        // load from it.
        tx.addInput(patchPath, patch.identity());
        archive::BuildOrder order;
        for (std::int32_t i = 0; i < patch.recordCount(); ++i)
            order.insert(archive::SortKey::plain(patch.entryAt(i)->file, patch.entryAt(i)->block, i));
        archive::NullProgressSink progress;
        // The last argument is left empty because no previous archive exists; rebuild() passes
        // tx.target() there.
        ASSERT_TRUE(tx.write(order, archive::BlockSource(patch), progress, {}).status);
        patch.clear();

        const Bytes intruder = olderBackup();
        // The file appears after the write and before the commit, so a check made in begin()
        // cannot catch it. The final step has to refuse a name that is in use.
        if (taken) writeFile(f.archive, intruder);
        const archive::Status committed = tx.commit();

        if (taken) {
            EXPECT_FALSE(committed);
            EXPECT_EQ(tx.outcome(), Outcome::NotReplaced) << outcomeName(tx.outcome());
            EXPECT_EQ(f.bytesAt(f.archive), intruder);
        } else {
            EXPECT_TRUE(committed) << committed.message();
            EXPECT_EQ(tx.outcome(), Outcome::Replaced) << outcomeName(tx.outcome());
            EXPECT_EQ(f.bytesAt(f.archive), rebuiltArchive());
        }
        // Holds in both cases: with a free name there was nothing to keep, and a file that took
        // the name is left there, not moved to the backup.
        EXPECT_FALSE(fileExists(f.backup));
        EXPECT_FALSE(fileExists(f.temporary));
        EXPECT_FALSE(fileExists(f.pending));
    }
}

// The file calls of another file system, counted in the order
// FaultyFileSystem counts them; right after the at-th returns, the process
// gets signal.
class SignallingFileSystem final : public FileSystem {
public:
    // With at equal to 0 no signal is sent, because the count is raised before it is compared;
    // such an object just counts.
    SignallingFileSystem(FileSystem& inner, std::size_t at, int signal) : inner_(inner), at_(at), signal_(signal) {}
    std::size_t count() const { return count_; }

    void tick() {
        // The count passes at_ once, so there is at most one signal. raise() does not return
        // before a handler has run, so the process is hit at exactly this point between two calls.
        if (++count_ == at_) ::raise(signal_);
    }

    // Passed on without counting, like canOpenForRead(), sameFile() and setEarlyWriteback(); the
    // numbering covers the calls that go through tick().
    archive::OpenResult openRead(const fs::path& p) override { return inner_.openRead(p); }
    archive::CreateResult createForWrite(const fs::path& p) override { return wrap(inner_.createForWrite(p)); }
    archive::CreateResult createNew(const fs::path& p, const fs::path& permissionsOf) override {
        return wrap(inner_.createNew(p, permissionsOf));
    }
    archive::LockAttempt lockExclusive(const fs::path& lockFile) override {
        archive::LockAttempt a = inner_.lockExclusive(lockFile);
        // The lock is wrapped so that writing the record counts as a call of its own. An attempt
        // that got no lock is passed on unchanged but still counted.
        if (a.lock) a.lock = std::make_unique<Lock>(std::move(a.lock), *this);
        tick();
        return a;
    }
    archive::Status remove(const fs::path& p) override { return after(inner_.remove(p)); }
    archive::Status renameNoReplace(const fs::path& a, const fs::path& b) override {
        return after(inner_.renameNoReplace(a, b));
    }
    archive::Status linkNoReplace(const fs::path& a, const fs::path& b) override {
        return after(inner_.linkNoReplace(a, b));
    }
    archive::Status exchange(const fs::path& a, const fs::path& b) override { return after(inner_.exchange(a, b)); }
    archive::Status renameReplacing(const fs::path& a, const fs::path& b) override {
        return after(inner_.renameReplacing(a, b));
    }
    archive::Status canOpenForRead(const fs::path& p) override { return inner_.canOpenForRead(p); }
    bool sameFile(const fs::path& a, const fs::path& b) override { return inner_.sameFile(a, b); }
    archive::Status syncDirectory(const fs::path& d) override { return after(inner_.syncDirectory(d)); }

private:
    // The argument is evaluated before the body runs, so the inner call has already taken effect
    // when the signal comes.
    archive::Status after(archive::Status s) {
        tick();
        return s;
    }

    // Owns the inner file and refers to the file system that made it, which has to outlive it.
    // Destroying a File is not counted, unlike close().
    class File final : public archive::WritableFile {
    public:
        File(std::unique_ptr<archive::WritableFile> inner, SignallingFileSystem& fs)
            : inner_(std::move(inner)), fs_(fs) {}
        archive::Status write(const void* data, std::size_t size) override {
            return fs_.after(inner_->write(data, size));
        }
        archive::Status flush() override { return fs_.after(inner_->flush()); }
        archive::Status sync() override { return fs_.after(inner_->sync()); }
        archive::Status close() override { return fs_.after(inner_->close()); }
        void setEarlyWriteback(bool on) override { inner_->setEarlyWriteback(on); }

    private:
        std::unique_ptr<archive::WritableFile> inner_;
        SignallingFileSystem& fs_;
    };

    // The inner lock goes when this object is destroyed, and that step is not counted.
    class Lock final : public archive::FileLock {
    public:
        Lock(std::unique_ptr<archive::FileLock> inner, SignallingFileSystem& fs) : inner_(std::move(inner)), fs_(fs) {}
        archive::Status record(std::string_view text) override { return fs_.after(inner_->record(text)); }

    private:
        std::unique_ptr<archive::FileLock> inner_;
        SignallingFileSystem& fs_;
    };

    // Failed creations are counted too, which keeps the numbers right when a forced way refuses
    // calls.
    archive::CreateResult wrap(archive::CreateResult r) {
        if (r.file) r.file = std::make_unique<File>(std::move(r.file), *this);
        tick();
        return r;
    }

    // Not owned; the tests declare the inner file system before this one so that it lives longer.
    FileSystem& inner_;
    std::size_t at_;
    int signal_;
    std::size_t count_ = 0;
};

TEST(RebuildTransactionTest, ASignalAfterAnyCallLeavesTheArchivesForTheNextRun) {
    // The three signals in turn, shifted from one way to the next, so that
    // each meets calls of every kind.
    const int signals[] = {SIGTERM, SIGINT, SIGHUP};
    std::size_t turn = 0;
    for (const Way& way : kWays) {
        SCOPED_TRACE(way.name);
        ++turn;
        std::size_t calls = 0;
        {
            Folder f;
            f.lay();
            FaultyFileSystem forced;
            force(forced, way);
            // The counting wraps the forced file system, so refused calls have numbers as well and
            // are met by a signal in the loop below.
            SignallingFileSystem probe(forced, 0, SIGTERM);
            ASSERT_EQ(rebuild(f.archive, probe).outcome, Outcome::Replaced);
            calls = probe.count();
        }
        ASSERT_GT(calls, 5u);
        for (std::size_t k = 1; k <= calls; ++k) {
            {
                // In the first way turn is 1, so calls 1, 2 and 3 get SIGHUP, SIGTERM and SIGINT;
                // in the second way call 1 gets SIGTERM.
                const int signal = signals[(k + turn) % 3];
                SCOPED_TRACE("signal " + std::to_string(signal) + " after call " + std::to_string(k));
                Folder f;
                f.lay();
                // The run happens in a child because the signal has to kill it. The folder on disk
                // is shared, so the parent can examine what is left.
                const pid_t child = ::fork();
                ASSERT_GE(child, 0);
                if (child == 0) {
                    // A child inherits ignored signals. Resetting them first makes sure that an
                    // ignored SIGHUP, for example, does not let the run go on.
                    for (const int s : signals) std::signal(s, SIG_DFL);
                    archive::removeRegisteredFilesOnInterrupt();
                    FaultyFileSystem forced;
                    force(forced, way);
                    SignallingFileSystem signalling(forced, k, signal);
                    // Returns only if the signal did not end the process. _exit() then skips the
                    // destructors, as the child's copy of f would otherwise delete the folder that
                    // the parent is about to check.
                    const RunResult r = rebuild(f.archive, signalling);
                    ::_exit(r.outcome == Outcome::Replaced ? 0 : 1);
                }
                int status = 0;
                // The parent has to wait before it looks at the files, which may be changing until
                // the child has ended.
                ASSERT_EQ(::waitpid(child, &status, 0), child);
                // After the clean-up the process dies of the signal itself.
                ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
                EXPECT_EQ(WTERMSIG(status), signal) << "the signal did not end the run";

                const std::optional<Bytes> name = f.bytesAt(f.archive);
                ASSERT_TRUE(name) << "nothing at the name";
                EXPECT_TRUE(*name == previousArchive() || *name == rebuiltArchive()) << "not a whole archive";
                // The temporary file counts as a place of the previous archive only together with
                // a record, because recovery discards it without one.
                const bool recorded = !f.record().empty();
                const bool previousKept = *name == previousArchive() || f.bytesAt(f.backup) == previousArchive() ||
                                          f.bytesAt(f.pending) == previousArchive() ||
                                          (recorded && f.bytesAt(f.temporary) == previousArchive());
                EXPECT_TRUE(previousKept) << "the previous archive is lost (record \"" << f.record() << "\")";
                if (*name == previousArchive()) {
                    EXPECT_EQ(f.bytesAt(f.backup), olderBackup()) << "the older backup went";
                }

                // The parent recovers on the real file system, and begin() has to succeed although
                // the child may have died while holding the lock.
                nextRunBegins(f);
                expectSettled(f);
            }
        }
    }
}

// The access control list of the file at p, as stored; empty when none.
std::string aclOf(const fs::path& p) {
    // A size of 0 asks for the length of the attribute without reading it. The call gives -1 when
    // there is no list or no support for one, which comes out as an empty string.
    const ssize_t size = ::getxattr(p.c_str(), "system.posix_acl_access", nullptr, 0);
    if (size <= 0) return {};
    std::string value(static_cast<std::size_t>(size), '\0');
    const ssize_t got = ::getxattr(p.c_str(), "system.posix_acl_access", value.data(), value.size());
    // Cuts the string to what the second call delivered, and to nothing if that call failed.
    value.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return value;
}

// Within single quotes the shell takes blanks and dollar signs in the path literally.
std::string quoted(const fs::path& p) {
    std::string text(1, '\'');
    text.append(p.string());
    text.push_back('\'');
    return text;
}

TEST(RebuildTransactionTest, TheNewArchiveAndTheBackupKeepTheAccessControlList) {
    for (const Way& way : kWays) {
        SCOPED_TRACE(way.name);
        Folder f;
        f.lay();
        // A named user's entry cannot be expressed in the mode bits, so copying the permissions
        // alone would lose it. GTEST_SKIP() returns from the whole test, not just from this way.
        if (std::system(("setfacl -m u:nobody:rw " + quoted(f.archive) + " 2>/dev/null").c_str()) != 0)
            GTEST_SKIP() << "setfacl is missing or this file system keeps no access control lists";
        const std::string acl = aclOf(f.archive);
        ASSERT_FALSE(acl.empty());
        FaultyFileSystem faulty;
        force(faulty, way);

        const RunResult r = rebuild(f.archive, faulty);

        ASSERT_EQ(r.outcome, Outcome::Replaced) << r.committed.message();
        EXPECT_EQ(aclOf(f.archive), acl) << "the new archive lost the list";
        EXPECT_EQ(aclOf(f.backup), acl) << "the backup lost the list";
        // The pipeline's status is that of grep, so 0 means that the entry was found. The -p
        // option keeps getfacl from reporting the leading slash it would strip. The pattern is not
        // anchored at the end, so a note on effective rights may follow.
        EXPECT_EQ(std::system(("getfacl -p " + quoted(f.archive) + " 2>/dev/null | grep -q '^user:nobody:rw-'").c_str()),
                  0);
    }
}

// Lifts the immutable attribute before the folder goes.
struct Immutable {
    // Has to remain valid until the destructor, which uses it in the command.
    fs::path path;
    ~Immutable() {
        if (std::system(("chattr -i " + quoted(path) + " 2>/dev/null").c_str()) != 0) {
            // Nothing more to do: the folder's removal then says so.
        }
    }
};

TEST(RebuildTransactionTest, AnImmutableArchiveIsNotReplaced) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can make a file immutable";
    Folder f;
    f.lay();
    if (std::system(("chattr +i " + quoted(f.archive) + " 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "chattr +i does not work on this file system";
    // Declared after f and therefore destroyed before it, also when an ASSERT returns early; the
    // folder could not be removed while the archive is immutable.
    const Immutable guard{f.archive};

    // The real file system is used, so the refusals come from the kernel: an immutable file can be
    // neither linked, renamed nor replaced, which closes all three ways. Writing the new archive
    // beside it still works.
    const RunResult r = rebuild(f.archive, real());

    ASSERT_TRUE(r.begun) << r.begun.message();
    ASSERT_TRUE(r.written) << r.written.message();
    EXPECT_EQ(r.outcome, Outcome::NotReplaced) << outcomeName(r.outcome);
    EXPECT_FALSE(r.committed);
    EXPECT_EQ(r.committed.pathText(), archive::pathText(f.archive)) << r.committed.message();
    EXPECT_EQ(f.bytesAt(f.archive), previousArchive());
    EXPECT_EQ(f.bytesAt(f.backup), olderBackup());
    // The new archive was written in full before the swap was refused, so this shows that it and
    // any copy begun for the backup are removed again.
    f.expectNoLeftover();
}

}  // namespace
