// The blockarc program itself, started as its own process: what only a
// real standard output and real signals can show.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::archiveWithBlocks;
using testing_support::Block;
using testing_support::Bytes;
using testing_support::pattern;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

struct Started {
    pid_t pid;
};

// Starts blockarc with args, standard output to outPath (opened for
// writing), standard error to errPath, and files limited to fileLimit bytes
// (0: no limit).
Started start(const std::vector<std::string>& args, const fs::path& outPath, const fs::path& errPath,
              rlim_t fileLimit = 0) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0) ::_exit(120);
        ::dup2(out, 1);
        ::dup2(err, 2);
        if (fileLimit != 0) {
            std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG
            rlimit r{fileLimit, fileLimit};
            if (::setrlimit(RLIMIT_FSIZE, &r) != 0) ::_exit(121);
        }
        std::vector<char*> argv;
        std::string program = BLOCKARC_EXE;
        argv.push_back(program.data());
        std::vector<std::string> copy = args;
        for (auto& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(BLOCKARC_EXE, argv.data());
        ::_exit(122);
    }
    return {pid};
}

int waitFor(Started s) {
    int status = 0;
    ::waitpid(s.pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200 + WTERMSIG(status);
}

std::string text(const fs::path& path) {
    const Bytes b = readFile(path);
    return std::string(b.begin(), b.end());
}

TEST(BlockarcProcess, AnOutputThatCannotBeWrittenIsAFailure) {
    TempDir dir;
    std::vector<Block> blocks;
    for (std::int32_t b = 0; b < 400; ++b) blocks.push_back({4, b, pattern(16, static_cast<unsigned>(b))});
    blocks.push_back({4, 5000, pattern(1000, 1)});
    writeFile(dir / "a.mul", archiveWithBlocks(blocks));
    const std::string archive = (dir / "a.mul").string();

    const struct {
        const char* name;
        std::vector<std::string> args;
        bool fullDisk;    // standard output is /dev/full
        rlim_t fileLimit;  // else: a file that may not grow past this
    } cases[] = {
        {"extract to a full disk", {"extract", archive, "--file", "4", "--block", "5000"}, true, 0},
        {"info --json to a full disk", {"info", archive, "--json"}, true, 0},
        {"list to a full disk", {"list", archive}, true, 0},
        {"dump to a full disk", {"dump", archive}, true, 0},
        {"list --json cut at 8 KiB", {"list", archive, "--json"}, false, 8192},
        {"dump cut at 8 KiB", {"dump", archive}, false, 8192},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fullDisk && !fs::exists("/dev/full")) continue;
        const fs::path out = c.fullDisk ? fs::path("/dev/full") : dir / "out";
        const int status = waitFor(start(c.args, out, dir / "err", c.fileLimit));
        EXPECT_EQ(status, 1);
        const std::string err = text(dir / "err");
        EXPECT_NE(err.find("blockarc: write error: "), std::string::npos) << err;
        EXPECT_NE(err.find(c.fullDisk ? "No space left on device" : "File too large"), std::string::npos) << err;
    }
    // The same commands to a file that takes everything succeed.
    EXPECT_EQ(waitFor(start({"list", archive, "--json"}, dir / "out", dir / "err")), 0);
    EXPECT_EQ(text(dir / "err"), "");
}

// An output file that the system stops at 8 KiB: the message names the
// file and the system's reason, and nothing is left behind.
TEST(BlockarcProcess, AnOutputFileThatCannotGrowNamesTheCause) {
    TempDir dir;
    std::vector<Block> blocks;  // a report of 400 lines, and one long block
    for (std::int32_t b = 0; b < 400; ++b) blocks.push_back({4, b + 10, pattern(16, static_cast<unsigned>(b))});
    blocks.push_back({4, 7, pattern(200000, 1)});
    writeFile(dir / "a.mul", archiveWithBlocks(blocks));
    writeFile(dir / "b.bin", pattern(300000, 2));
    writeFile(dir / "m.txt", std::string("4 1 b.bin\n"));
    const std::string archive = (dir / "a.mul").string();
    const std::string out = (dir / "out.bin").string();
    const struct {
        const char* name;
        std::vector<std::string> args;
    } cases[] = {
        {"dump -o", {"dump", archive, "-o", out}},
        {"extract -o", {"extract", archive, "--file", "4", "--block", "7", "-o", out}},
        {"create", {"create", out, "--from", (dir / "m.txt").string()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path log = dir.path().parent_path() / (dir.path().filename().string() + ".err");
        EXPECT_EQ(waitFor(start(c.args, "/dev/null", log, 8192)), 1);
        EXPECT_EQ(text(log), "blockarc: " + out + ": file too large\n");
        fs::remove(log);
        EXPECT_FALSE(fs::exists(out));
        std::size_t names = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++names;
        EXPECT_EQ(names, 3u);  // a.mul, b.bin, m.txt: no temporary file left
    }
}

// Ctrl-C, SIGTERM or SIGHUP while the repair writes: the partial temporary
// file and the lock file go away, the archive stays, and the process dies of
// that very signal.
TEST(BlockarcProcess, AnInterruptedRepairLeavesNoTemporaryFile) {
    TempDir dir;
    // 16 MiB of blocks in reverse order, so the copy takes a while.
    std::vector<Block> blocks;
    for (std::int32_t b = 16; b > 0; --b) blocks.push_back({2, b, Bytes(1u << 20, static_cast<unsigned char>(b))});
    const Bytes input = archiveWithBlocks(blocks);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        const fs::path path = dir / "verdata.mul";
        writeFile(path, input);
        fs::remove(dir / "verdata.mulX");
        const Started run = start({"repair", path.string()}, dir / "out", dir / "err");
        // As soon as the temporary file is there.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!fs::exists(dir / "verdata.mulX") && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        ::kill(run.pid, signal);
        const int status = waitFor(run);
        if (status == 0) {
            GTEST_SKIP() << "the repair finished before the signal came";
        }
        EXPECT_EQ(status, 200 + signal) << "200 + n: killed by signal n\n" << text(dir / "err");
        EXPECT_FALSE(fs::exists(dir / "verdata.mulX"));
        EXPECT_FALSE(fs::exists(dir / "verdata.mul.lock"));
        EXPECT_EQ(readFile(path), input);
    }
}

// The help and the version are output like any other: when standard output
// cannot take them (a full disk), the status says so.
TEST(BlockarcProcess, HelpAndVersionToAFullDiskFail) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    TempDir dir;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, {"--version"}, {"help"}, {"help", "check"}, {"check", "--help"}}) {
        SCOPED_TRACE(args.back());
        const int status = waitFor(start(args, "/dev/full", dir / "err"));
        EXPECT_EQ(status, 1);
        EXPECT_EQ(text(dir / "err"), "blockarc: write error: No space left on device\n");
    }
}

// One Ctrl-C typed at a terminal stops a shell loop of repairs: the shell
// learns that its child died of the interrupt and ends the loop, as it
// would for any other command.
TEST(BlockarcProcess, OneCtrlCStopsAShellLoop) {
    TempDir dir;
    std::vector<Block> slow;
    for (std::int32_t b = 16; b > 0; --b) slow.push_back({2, b, Bytes(1u << 20, static_cast<unsigned char>(b))});
    const Bytes first = archiveWithBlocks(slow);
    writeFile(dir / "a1.mul", first);
    writeFile(dir / "a2.mul", archiveWithBlocks({{2, 1, pattern(8, 1)}}));
    writeFile(dir / "a3.mul", archiveWithBlocks({{2, 1, pattern(8, 2)}}));

    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string slaveName = ::ptsname(master);
    const std::string script = "cd '" + dir.path().string() + "' && for f in a1.mul a2.mul a3.mul; do '" +
                               std::string(BLOCKARC_EXE) + "' repair --no-progress \"$f\"; done; echo loop-ended";
    const pid_t pid = ::fork();
    if (pid == 0) {
        // A session of its own, with the terminal as its controlling one.
        ::setsid();
        const int slave = ::open(slaveName.c_str(), O_RDWR);
        if (slave < 0 || ::ioctl(slave, TIOCSCTTY, 0) != 0) ::_exit(120);
        ::dup2(slave, 0);
        ::dup2(slave, 1);
        ::dup2(slave, 2);
        ::close(master);
        ::execl("/bin/bash", "bash", "-c", script.c_str(), static_cast<char*>(nullptr));
        ::_exit(122);
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(dir / "a1.mulX") && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    const char ctrlC = 0x03;  // the terminal turns it into SIGINT for the foreground
    ASSERT_EQ(::write(master, &ctrlC, 1), 1);

    // What the terminal shows, until the shell is gone.
    std::string shown;
    const int flags = ::fcntl(master, F_GETFL);
    ::fcntl(master, F_SETFL, flags | O_NONBLOCK);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        char buffer[256];
        const ssize_t got = ::read(master, buffer, sizeof buffer);
        if (got > 0) shown.append(buffer, static_cast<std::size_t>(got));
        else std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::close(master);
    if (fs::exists(dir / "a1.mul.bak")) GTEST_SKIP() << "the first repair finished before the signal came";

    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << shown;
    EXPECT_EQ(shown.find("loop-ended"), std::string::npos) << shown;
    EXPECT_FALSE(fs::exists(dir / "a2.mul.bak")) << "the loop went on\n" << shown;
    EXPECT_FALSE(fs::exists(dir / "a1.mulX"));
    EXPECT_EQ(readFile(dir / "a1.mul"), first);
}

}  // namespace
