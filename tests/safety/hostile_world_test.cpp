// What runs beside the tool and what lies beside the archive, on the real
// file system: a second operation holding the archive, leftovers that are
// links, an archive reached through a link, one that cannot be read or
// loaded, one that another program rewrites while it is read. Whatever it
// is, no archive is lost and no failure is reported as success.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/safety/safety_support.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/run_blockarc.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using merge::MergeOperation;
using repair::RepairOperation;
using safety::Bytes;
using safety::PatcherWindow;
using safety::readFile;
using safety::RepairWindow;
using testing_support::archiveWithBlocks;
using testing_support::fileExists;
using testing_support::pattern;
using testing_support::TempDir;
using testing_support::writeFile;

using Strings = std::vector<std::string>;

// A game folder: the old archive (one invalid record) and a patch.
const Bytes kA = pattern(3000, 1), kB = pattern(9000, 2), kC = pattern(5000, 3);
const Bytes kVerdata = archiveWithBlocks({{1, 2, kA}, {99, 0, kB}, {1, 1, kB}});
const Bytes kPatchdata = archiveWithBlocks({{1, 2, kC}, {0, 4, kA}});
const Bytes kRepaired = archiveWithBlocks({{1, 1, kB}, {1, 2, kA}});
const Bytes kMerged = archiveWithBlocks({{0, 4, kA}, {1, 1, kB}, {1, 2, kC}});

void makeGameFolder(const fs::path& dir) {
    for (const char* name : {"anim.mul", "map0.mul", "statics0.mul"}) writeFile(dir / name, Bytes{0});
    writeFile(dir / "verdata.mul", kVerdata);
    writeFile(dir / "patchdata.mul", kPatchdata);
}

enum class Op { Repair, Patch };
const char* opName(Op op) { return op == Op::Repair ? "repair" : "patch"; }
const Bytes& resultOf(Op op) { return op == Op::Repair ? kRepaired : kMerged; }

// Runs one operation on the folder's verdata.mul, as its window would;
// true when it reported success.
struct OpRun {
    bool succeeded;
    Strings messages;
};
OpRun runOp(Op op, const fs::path& dir) {
    if (op == Op::Repair) {
        RepairWindow w;
        EXPECT_TRUE(w.openFile(dir / "verdata.mul"));
        const bool ok = w.repair().outcome == RepairOperation::Outcome::Repaired;
        return {ok, w.messages.messages};
    }
    PatcherWindow w(dir);
    const bool ok = w.patchPressed() == MergeOperation::Outcome::Patched;
    return {ok, w.messages.messages};
}

// Another process holding the archive's lock until release().
class OtherHolder {
public:
    explicit OtherHolder(const fs::path& archivePath) {
        int ready[2], done[2];
        EXPECT_EQ(::pipe(ready), 0);
        EXPECT_EQ(::pipe(done), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(done[1]);
            archive::LockAttempt held =
                archive::FileSystem::system().lockExclusive(archive::lockPathOf(archivePath));
            const char byte = held.lock ? 'y' : 'n';
            (void)!::write(ready[1], &byte, 1);
            char wait;
            (void)!::read(done[0], &wait, 1);  // until the parent closes its end
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(done[0]);
        done_ = done[1];
        char byte = 0;
        EXPECT_EQ(::read(ready[0], &byte, 1), 1);
        ::close(ready[0]);
        EXPECT_EQ(byte, 'y') << "the other process got no lock";
    }
    ~OtherHolder() { release(); }
    void release() {
        if (pid_ <= 0) return;
        ::close(done_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int done_ = -1;
};

TEST(HostileWorld, AnArchiveThatAnotherOperationHoldsIsLeftAlone) {
    for (const Op op : {Op::Repair, Op::Patch}) {
        SCOPED_TRACE(opName(op));
        TempDir dir;
        makeGameFolder(dir.path());
        writeFile(dir / "verdata.mul.bak", Bytes{'o', 'l', 'd'});
        OtherHolder other(dir / "verdata.mul");

        const OpRun run = runOp(op, dir.path());

        EXPECT_FALSE(run.succeeded);
        const std::string inUse = op == Op::Repair ? RepairOperation::inUseText(dir / "verdata.mul")
                                                   : MergeOperation::inUseText(dir / "verdata.mul");
        EXPECT_EQ(run.messages, Strings{"error: " + inUse});
        EXPECT_NE(inUse.find((dir / "verdata.mul").string()), std::string::npos);
        EXPECT_EQ(readFile(dir / "verdata.mul"), kVerdata);
        EXPECT_EQ(readFile(dir / "verdata.mul.bak"), (Bytes{'o', 'l', 'd'}));
        EXPECT_FALSE(fs::exists(dir / "verdata.mulX"));

        // blockarc says the same and exits 1.
        const auto cli = op == Op::Repair
                             ? testing_support::blockarc({"repair", (dir / "verdata.mul").string()})
                             : testing_support::blockarc({"patch", dir.path().string()});
        EXPECT_EQ(cli.status, 1);
        EXPECT_NE(cli.err.find("in use by another program"), std::string::npos) << cli.err;
        const std::string archivePath = (dir / "verdata.mul").string();
        const auto named = cli.err.find(archivePath);
        EXPECT_NE(named, std::string::npos) << cli.err;
        EXPECT_EQ(cli.err.find(archivePath, named + 1), std::string::npos)
            << "the archive is named twice: " << cli.err;
        EXPECT_EQ(readFile(dir / "verdata.mul"), kVerdata);

        other.release();
        EXPECT_TRUE(runOp(op, dir.path()).succeeded);
        EXPECT_EQ(readFile(dir / "verdata.mul"), resultOf(op));
        EXPECT_EQ(readFile(dir / "verdata.mul.bak"), kVerdata);
    }
}

// A window loaded the archive; meanwhile another program replaced it. The
// repair starts from what the file holds now, so the patch is not undone.
TEST(HostileWorld, ARepairAfterAnotherProgramsPatchKeepsThePatch) {
    TempDir dir;
    makeGameFolder(dir.path());
    RepairWindow repairer;
    ASSERT_TRUE(repairer.openFile(dir / "verdata.mul"));
    ASSERT_TRUE(runOp(Op::Patch, dir.path()).succeeded);

    EXPECT_EQ(repairer.repair().outcome, RepairOperation::Outcome::Repaired);

    EXPECT_EQ(readFile(dir / "verdata.mul"), kMerged);
    EXPECT_EQ(readFile(dir / "verdata.mul.bak"), kMerged);
    EXPECT_EQ(safety::recordsIn(repairer.archive()), testing_support::recordsOf(kMerged));
}

// A leftover "verdata.mulX" that is not a file of ours is removed, never
// written through.
TEST(HostileWorld, ALeftoverTemporaryNameIsNeverFollowed) {
    enum Kind { LinkToOther, DanglingLink, SecondNameOfArchive };
    const struct {
        const char* name;
        Kind kind;
    } cases[] = {
        {"a link to another file", LinkToOther},
        {"a link to nothing", DanglingLink},
        {"a second name of the archive", SecondNameOfArchive},
    };
    const Bytes theirs = pattern(100, 9);
    for (const Op op : {Op::Repair, Op::Patch}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(opName(op)) + ", " + c.name);
            TempDir dir;
            makeGameFolder(dir.path());
            const fs::path other = dir / "letter.txt", leftover = dir / "verdata.mulX";
            if (c.kind == LinkToOther) writeFile(other, theirs);
            if (c.kind == SecondNameOfArchive)
                fs::create_hard_link(dir / "verdata.mul", leftover);
            else
                fs::create_symlink(other, leftover);

            EXPECT_TRUE(runOp(op, dir.path()).succeeded);

            EXPECT_EQ(readFile(dir / "verdata.mul"), resultOf(op));
            EXPECT_EQ(readFile(dir / "verdata.mul.bak"), kVerdata);
            EXPECT_FALSE(fs::is_symlink(dir / "verdata.mul"));
            EXPECT_FALSE(fs::exists(fs::symlink_status(leftover)));
            if (c.kind == LinkToOther) {
                EXPECT_EQ(readFile(other), theirs);
            } else {
                EXPECT_FALSE(fs::exists(fs::symlink_status(other)));
            }
            EXPECT_EQ(fs::hard_link_count(dir / "verdata.mul.bak"), 1u);
        }
    }
}

TEST(HostileWorld, TheRebuiltArchiveKeepsThePermissionsOfTheOldOne) {
    for (const Op op : {Op::Repair, Op::Patch}) {
        for (const auto mode : {fs::perms(0600), fs::perms(0640), fs::perms(0664)}) {
            SCOPED_TRACE(std::string(opName(op)) + " " + std::to_string(static_cast<int>(mode)));
            TempDir dir;
            makeGameFolder(dir.path());
            fs::permissions(dir / "verdata.mul", mode);
            ASSERT_TRUE(runOp(op, dir.path()).succeeded);
            EXPECT_EQ(fs::status(dir / "verdata.mul").permissions() & fs::perms::all, mode);
            EXPECT_EQ(fs::status(dir / "verdata.mul.bak").permissions() & fs::perms::all, mode);
        }
    }
}

// verdata.mul is a link into another folder: the operation works there,
// and the link stays a link.
TEST(HostileWorld, AnArchiveReachedThroughALinkIsRebuiltWhereItLies) {
    for (const Op op : {Op::Repair, Op::Patch}) {
        SCOPED_TRACE(opName(op));
        TempDir dir;
        fs::create_directory(dir / "game");
        fs::create_directory(dir / "store");
        makeGameFolder(dir / "game");
        fs::rename(dir / "game" / "verdata.mul", dir / "store" / "real.mul");
        fs::create_symlink("../store/real.mul", dir / "game" / "verdata.mul");

        ASSERT_TRUE(runOp(op, dir / "game").succeeded);

        EXPECT_TRUE(fs::is_symlink(dir / "game" / "verdata.mul"));
        EXPECT_EQ(fs::read_symlink(dir / "game" / "verdata.mul"), fs::path("../store/real.mul"));
        EXPECT_EQ(readFile(dir / "store" / "real.mul"), resultOf(op));
        EXPECT_EQ(readFile(dir / "store" / "real.mul.bak"), kVerdata);
        EXPECT_FALSE(fs::exists(dir / "game" / "verdata.mul.bak"));
        EXPECT_FALSE(fs::exists(dir / "game" / "verdata.mulX"));
        EXPECT_FALSE(fs::exists(dir / "store" / "real.mulX"));
    }
}

// Runs check in a process of an ordinary user (where this one is root,
// which reads every file) and returns its exit status.
int asOrdinaryUser(const fs::path& dir, const std::function<int()>& check) {
    if (::geteuid() != 0) return check();
    const pid_t pid = ::fork();
    if (pid == 0) {
        constexpr uid_t kNobody = 65534;
        if (::chown(dir.c_str(), kNobody, kNobody) != 0) ::_exit(90);
        for (const auto& e : fs::directory_iterator(dir))
            if (::lchown(e.path().c_str(), kNobody, kNobody) != 0) ::_exit(91);
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(92);
        ::_exit(check());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// A verdata.mul that is there but cannot be used is never replaced by a
// build from the patch alone; the user learns why.
TEST(HostileWorld, AVerdataThatCannotBeUsedIsNeverReplaced) {
    {
        SCOPED_TRACE("unreadable");
        TempDir dir;
        makeGameFolder(dir.path());
        fs::permissions(dir / "verdata.mul", fs::perms(0200));
        const int status = asOrdinaryUser(dir.path(), [&] {
            PatcherWindow w(dir.path());
            if (w.hasVerdata) return 1;
            if (w.patchPressed() != MergeOperation::Outcome::Failed) return 2;
            if (w.messages.messages !=
                Strings{"error: Cannot read " + (dir / "verdata.mul").string() +
                        " (Permission denied); it was left as it is and nothing was patched."})
                return 3;
            return 0;
        });
        EXPECT_EQ(status, 0);
        fs::permissions(dir / "verdata.mul", fs::perms(0600));
        EXPECT_EQ(readFile(dir / "verdata.mul"), kVerdata);
        EXPECT_FALSE(fs::exists(dir / "verdata.mulX"));
    }
    {
        SCOPED_TRACE("does not load, and verdata.mul.bak2 is taken");
        TempDir dir;
        makeGameFolder(dir.path());
        const Bytes broken = {1, 2};
        writeFile(dir / "verdata.mul", broken);
        writeFile(dir / "verdata.mul.bak2", Bytes{7});
        PatcherWindow w(dir.path());
        EXPECT_FALSE(w.hasVerdata);

        EXPECT_EQ(w.patchPressed(), MergeOperation::Outcome::Failed);

        EXPECT_EQ(w.messages.messages,
                  Strings{"error: " + (dir / "verdata.mul").string() + " does not load and could not be moved to " +
                          (dir / "verdata.mul.bak2").string() +
                          ", which already exists; both were left as they are and nothing was patched."});
        EXPECT_EQ(readFile(dir / "verdata.mul"), broken);
        EXPECT_EQ(readFile(dir / "verdata.mul.bak2"), Bytes{7});
        EXPECT_FALSE(fs::exists(dir / "verdata.mulX"));
    }
}

// Progress that lets "another program" act on the archive once the writer
// has copied its first block.
class Meddler final : public archive::ProgressSink {
public:
    std::function<void()> act;
    bool rebuilding = false;
    void setStatusText(std::string_view text) override { rebuilding = text == "Rebuilding verdata..."; }
    void setRange(std::int32_t) override {}
    void setPosition(std::int32_t position) override {
        if (rebuilding && position == 1 && act) std::exchange(act, nullptr)();
    }
};

TEST(HostileWorld, AnArchiveChangedWhileItIsReadIsNotReplaced) {
    // Blocks in reverse order, so the writer reads them one by one through
    // the file's view in memory, pages past where the file is cut.
    Bytes input;
    {
        std::vector<testing_support::Block> blocks;
        for (std::int32_t b = 40; b > 0; --b) blocks.push_back({2, b, pattern(8192, static_cast<unsigned>(b))});
        input = archiveWithBlocks(blocks);
    }
    const struct {
        const char* name;
        std::function<void(const fs::path&)> change;
    } cases[] = {
        {"cut short", [](const fs::path& p) { fs::resize_file(p, 100); }},
        {"rewritten in place",
         [](const fs::path& p) {
             std::FILE* f = std::fopen(p.c_str(), "r+b");
             std::fputs("other", f);
             std::fclose(f);
             fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(5));
         }},
        // As "cp -p" or "rsync --inplace -t" leave it: new bytes, the old
        // modification time.
        {"rewritten in place, the time kept",
         [](const fs::path& p) {
             const auto before = fs::last_write_time(p);
             std::FILE* f = std::fopen(p.c_str(), "r+b");
             std::fseek(f, 4 + 20 * 40 + 10, SEEK_SET);
             std::fputs("other", f);
             std::fclose(f);
             fs::last_write_time(p, before);
         }},
        // Another program puts a new file under the name (rsync, mv): it is
        // neither replaced nor kept as "the previous archive".
        {"replaced by rename",
         [](const fs::path& p) {
             writeFile(p.parent_path() / "new.mul", archiveWithBlocks({{1, 1, {'n'}}}));
             fs::rename(p.parent_path() / "new.mul", p);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path path = dir / "verdata.mul";
        writeFile(path, input);
        RepairWindow w;
        ASSERT_TRUE(w.openFile(path));
        Meddler progress;
        progress.act = [&] { c.change(path); };

        repair_test::RecordingEvents events(w.fields, w.messages);
        const repair::RepairResult result = RepairOperation(w.opened, progress, events).run();

        EXPECT_EQ(result.outcome, RepairOperation::Outcome::RebuildFailed);
        EXPECT_EQ(result.status.code(), archive::StatusCode::Changed) << result.status.message();
        ASSERT_GE(w.messages.messages.size(), 1u);
        EXPECT_NE(w.messages.messages[0].find("changed"), std::string::npos) << w.messages.messages[0];
        EXPECT_NE(w.messages.messages[0].find("nothing was replaced"), std::string::npos) << w.messages.messages[0];
        EXPECT_FALSE(fs::exists(dir / "verdata.mulX"));
        EXPECT_FALSE(fs::exists(dir / "verdata.mul.bak"));
        EXPECT_NE(readFile(path), input);  // as the other program left it
    }
}

}  // namespace

namespace {

// Runs body in a child process as the user nobody (where this test runs as
// root: root would link any file and never take the other ways); the
// child's exit status, or -1 when it could not become nobody.
int runAsNobody(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(125);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 125) return -1;
    return WEXITSTATUS(status);
}

bool hardLinksAreProtected() {
    std::FILE* f = std::fopen("/proc/sys/fs/protected_hardlinks", "r");
    if (!f) return false;
    const int c = std::fgetc(f);
    std::fclose(f);
    return c == '1';
}

// An archive that belongs to another user, in a folder this user may write
// to: the system refuses this user a second name of the file, so the swap
// exchanges the two names. The previous archive must end as the backup,
// and an older backup must go only then.
TEST(HostileWorld, AnotherUsersArchiveIsSwappedByExchangeAndKeptAsTheBackup) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another user";
    if (!hardLinksAreProtected()) GTEST_SKIP() << "hard links are not protected here";
    for (const Op op : {Op::Repair, Op::Patch}) {
        SCOPED_TRACE(opName(op));
        TempDir dir;
        fs::permissions(dir.path(), fs::perms::all);
        makeGameFolder(dir.path());
        writeFile(dir / "verdata.mul.bak", Bytes{'o', 'l', 'd'});
        fs::permissions(dir / "verdata.mul", fs::perms(0644));  // root's, read-only for others
        const int status = runAsNobody([&] {
            // The way is seen in the calls: the link refused, the exchange made.
            testing_support::FaultyFileSystem calls;
            bool ok;
            if (op == Op::Repair) {
                repair::OpenedArchive opened(calls);
                if (!opened.open(dir / "verdata.mul").ok()) return 2;
                testing_support::RecordingProgress progress;
                repair::RepairEvents events;
                ok = RepairOperation(opened, progress, events, calls).run().outcome ==
                     RepairOperation::Outcome::Repaired;
            } else {
                merge::GameArchives archives(dir.path(), calls);
                (void)archives.load();
                testing_support::RecordingProgress progress;
                ok = MergeOperation(archives, progress, calls).run().outcome == MergeOperation::Outcome::Patched;
            }
            if (!ok) return 3;
            bool exchanged = false;
            for (const auto& call : calls.calls())
                exchanged = exchanged || call.kind == testing_support::FaultyFileSystem::Kind::Exchange;
            return exchanged ? 0 : 4;
        });
        if (status == -1) GTEST_SKIP() << "cannot run as nobody";
        EXPECT_EQ(status, 0) << "2: no load, 3: the run failed, 4: no exchange";
        EXPECT_EQ(readFile(dir / "verdata.mul"), resultOf(op));
        EXPECT_EQ(readFile(dir / "verdata.mul.bak"), kVerdata);
        for (const char* left : {"verdata.mulX", "verdata.mul.bakX", "verdata.mul.bak.part", "verdata.mul.lock"})
            EXPECT_FALSE(fs::exists(fs::symlink_status(dir / left))) << left;
    }
}

// A pipe or a device where a file is expected is refused at once, never
// read or waited on: the lock file, the archive, the patch and the game
// files.
TEST(HostileWorld, PipesAndDevicesAreRefusedWithoutWaiting) {
    const struct {
        const char* name;  // what becomes a pipe
        Op op;
        const char* expected;  // a word of the message, or of the status
    } cases[] = {
        {"verdata.mul.lock", Op::Repair, "not a regular file"},
        {"verdata.mul.lock", Op::Patch, "not a regular file"},
        {"verdata.mul", Op::Repair, "not a regular file"},
        {"verdata.mul", Op::Patch, "not a regular file"},
        {"patchdata.mul", Op::Patch, "not a regular file"},
        {"map0.mul", Op::Patch, "not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(opName(c.op)) + ", " + c.name + " a pipe");
        TempDir dir;
        makeGameFolder(dir.path());
        fs::remove(dir / c.name);
        ASSERT_EQ(::mkfifo((dir / c.name).c_str(), 0600), 0);
        // Run in a child with an alarm, so that a wait that never ends fails
        // the test instead of hanging the suite.
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::alarm(20);
            std::string said;
            bool changed;
            if (c.op == Op::Repair) {
                repair::OpenedArchive opened;
                const archive::Status loaded = opened.open(dir / "verdata.mul");
                said = loaded.message();
                if (loaded.ok()) {
                    testing_support::RecordingProgress progress;
                    repair::RepairEvents events;
                    said = RepairOperation(opened, progress, events).run().status.message();
                }
            } else {
                const merge::StartupCheck check = merge::checkGameFolder(archive::FileSystem::system(), dir.path());
                if (!check.status.ok()) {
                    said = check.status.message();
                } else {
                    merge::GameArchives archives(dir.path());
                    const archive::Status loaded = archives.load();
                    MergeOperation::Result r = [&] {
                        testing_support::RecordingProgress progress;
                        return MergeOperation(archives, progress).run();
                    }();
                    said = loaded.ok() ? r.status.message() : loaded.message();
                }
            }
            // (A pipe is not read here either.)
            changed = c.name != std::string("verdata.mul") && readFile(dir / "verdata.mul") != kVerdata;
            const bool mentions = said.find(c.expected) != std::string::npos;
            ::_exit(changed ? 3 : mentions ? 0 : 4);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status) << " (a wait that never ended)";
        EXPECT_EQ(WEXITSTATUS(status), 0) << "3: verdata.mul changed, 4: the message does not say why";
        EXPECT_TRUE(fs::is_fifo(dir / c.name));
    }
}

}  // namespace
