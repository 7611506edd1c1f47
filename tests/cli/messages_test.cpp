// What blockarc says about each kind of bad input, and its exit status:
// the table of its messages. File errors read "blockarc: PATH: reason";
// usage errors point at the command's own --help.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "tests/support/run_blockarc.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Bytes;
using testing_support::TempDir;
using testing_support::archiveWithBlocks;
using testing_support::int32Bytes;
using testing_support::pattern;
using testing_support::writeFile;
using Result = testing_support::BlockarcResult;
using testing_support::blockarc;

// Runs blockarc as an unprivileged user where the test runs as root, so
// that permissions apply.
Result blockarcUnprivileged(const std::vector<std::string>& args) {
#ifndef _WIN32
    // Only root may switch its effective user freely, and root passes permission checks, so a file
    // without permissions would open for it. Any other user goes straight to the plain run at the
    // end.
    if (::geteuid() == 0) {
        // Only the effective user id changes. The real one stays root, which is what lets the
        // second seteuid switch back. The checks are EXPECT because ASSERT cannot be used in a
        // function that returns a value.
        EXPECT_EQ(::seteuid(65534), 0);
        // The result is held in a variable so that root is restored before returning; otherwise
        // every later test would run without its rights.
        Result r = blockarc(args);
        EXPECT_EQ(::seteuid(0), 0);
        return r;
    }
#endif
    return blockarc(args);
}

TEST(BlockarcMessagesTest, EachKindOfBadInput) {
    TempDir dir;
    // The unprivileged run must be able to enter this folder, and its diff case also reads
    // good.mul. With a closed folder, "permission denied" would no longer depend on secret.mul
    // alone. The add option keeps the bits already set.
    fs::permissions(dir.path(), fs::perms::all, fs::perm_options::add);
    auto at = [&](const std::string& name) { return (dir / name).string(); };

    // A count of 16,777,276 in a file of 5,974 bytes.
    Bytes junk = pattern(5974, 7);
    // The count is stored low byte first: 0x3c + 1 * 2^24 = 60 + 16,777,216 = 16,777,276. The size
    // expected in the message is 4 + 16,777,276 * 20 = 335,545,524 bytes. The rest of the pattern
    // plays no part in either number.
    junk[0] = 0x3c, junk[1] = 0, junk[2] = 0, junk[3] = 1;
    writeFile(dir / "junk.mul", junk);
    // Two bytes cannot hold the four-byte count, so the load has to stop before it has a number to
    // judge.
    writeFile(dir / "short.mul", Bytes{1, 2});
    writeFile(dir / "negative.mul", int32Bytes(-3));
    // A valid archive, so that rows with a wrong option or operand can fail only for that mistake
    // and not for the file.
    writeFile(dir / "good.mul", archiveWithBlocks({{4, 1, pattern(8, 1)}}));
    // Same content as good.mul, which leaves the missing permissions as the only reason for it to
    // fail. They are removed after the write, since an ordinary user could not write the file
    // afterwards.
    writeFile(dir / "secret.mul", archiveWithBlocks({{4, 1, pattern(8, 1)}}));
    fs::permissions(dir / "secret.mul", fs::perms::none);
    fs::create_directory(dir / "folder.mul");
    // The name has 304 characters, more than the 255 bytes that common file systems allow. No such
    // file is created; asking for it is enough to get the error.
    const std::string longName = at(std::string(300, 'x') + ".mul");
    const std::string notArchive = "not a block archive: ";

    // One run and what it must give. The error text is compared whole, with its final newline, and
    // standard output has no field because it must be empty in every case.
    struct Case {
        std::string name;
        std::vector<std::string> args;
        int status;
        std::string err;
        bool unprivileged = false;
        // Windows reports a folder and a long name as other errors and lets
        // the owner read a file without permissions.
        bool posixOnly = false;
    };
    // Not const, because the loop over the unloadable archives appends to it. In the rows written
    // out here, a wrong command line exits with 2 and a failure on a file or folder with 1.
    std::vector<Case> cases = {
        {"junk", {"repair", at("junk.mul")}, 1,
         "blockarc: " + at("junk.mul") + ": " + notArchive +
             "count 16,777,276 needs 335,545,524 bytes but the file has 5,974\n"},
        {"archive on standard input", {"info", "-"}, 2,
         "blockarc: -: info needs an archive file, not standard input (archives are read at "
         "random places)\n"},
        {"patch: game file missing", {"patch", dir.path().string()}, 1,
         "blockarc: " + at("anim.mul") +
             ": no such file (a game folder holds anim.mul, map0.mul and statics0.mul)\n"},
        {"unknown command", {"frob"}, 2, "blockarc: 'frob' is not a command; see 'blockarc --help'\n"},
        {"help on an unknown command", {"help", "frob"}, 2,
         "blockarc: 'frob' is not a command; see 'blockarc --help'\n"},
        {"no command", {}, 2, "blockarc: no command given; see 'blockarc --help'\n"},
        {"unknown option", {"repair", "--frob", at("good.mul")}, 2,
         "blockarc: unknown option '--frob'; see 'blockarc repair --help'\n"},
        {"unexpected argument", {"repair", at("good.mul"), "more"}, 2,
         "blockarc: unexpected argument 'more'; see 'blockarc repair --help'\n"},
        {"option without its value", {"dump", at("good.mul"), "-o"}, 2,
         "blockarc: option '--output' needs a value; see 'blockarc dump --help'\n"},
        {"option in place of a value", {"extract", at("good.mul"), "--file", "--block", "5"}, 2,
         "blockarc: option '--file' needs a value, not the option '--block'; see 'blockarc "
         "extract --help'\n"},
        {"missing argument", {"info"}, 2, "blockarc: missing FILE; see 'blockarc info --help'\n"},
        {"missing required option", {"extract", at("good.mul"), "--block", "1"}, 2,
         "blockarc: option '--file' is required; see 'blockarc extract --help'\n"},
        {"not a number", {"extract", at("good.mul"), "--file", "4", "--block", "x"}, 2,
         "blockarc: option '--block' takes a number, not 'x'; see 'blockarc extract --help'\n"},
        // A missing folder is a failure like a missing file, not bad usage.
        {"no such folder", {"patch", at("nowhere")}, 1, "blockarc: " + at("nowhere") + ": no such folder\n"},
        {"patch: not a folder", {"patch", at("good.mul")}, 1, "blockarc: " + at("good.mul") + ": not a folder\n"},
        // getopt's rules: "--" ends the options wherever it stands, and an
        // unknown option is named as such at every level.
        {"unknown option before any command", {"--frobnicate"}, 2,
         "blockarc: unknown option '--frobnicate'; see 'blockarc --help'\n"},
        {"unknown option in place of the operand", {"info", "-x.mul"}, 2,
         "blockarc: unknown option '-x.mul'; see 'blockarc info --help'\n"},
        {"unknown option alone", {"check", "--frob"}, 2,
         "blockarc: unknown option '--frob'; see 'blockarc check --help'\n"},
        {"unknown option after the operands", {"check", at("good.mul"), "--frob=1"}, 2,
         "blockarc: unknown option '--frob'; see 'blockarc check --help'\n"},
        {"unknown letter among short flags", {"check", "-qz", at("good.mul")}, 2,
         "blockarc: unknown option '-qz'; see 'blockarc check --help'\n"},
        {"a value given to a flag", {"check", at("good.mul"), "--json=yes"}, 2,
         "blockarc: option '--json' takes no value; see 'blockarc check --help'\n"},
        {"an empty value", {"dump", at("good.mul"), "--output="}, 2,
         "blockarc: option '--output' needs a value; see 'blockarc dump --help'\n"},
        {"operand after \"--\" that names no file", {"info", "--", "-x.mul"}, 1,
         "blockarc: -x.mul: no such file\n"},
        {"dump: folder of the report missing", {"dump", at("good.mul"), "-o", at("nowhere/r.txt")}, 1,
         "blockarc: " + at("nowhere/r.txt") + ": no such folder " + at("nowhere") + "\n"},
        {"both progress options", {"repair", at("good.mul"), "--progress", "--no-progress"}, 2,
         "blockarc: --progress excludes --no-progress; see 'blockarc repair --help'\n"},
    };

    // Each kind of archive that does not load, through each command that
    // reads one: the reason the load found, and 1 (2 for check and diff).
    struct Unloadable {
        const char* name;
        std::string path;
        // The bare reason; the loop below adds the "blockarc: PATH: " in front and the newline
        // after it.
        std::string reason;
        bool unprivileged = false;
        bool posixOnly = false;
    };
    const std::vector<Unloadable> unloadable = {
        {"no such file", at("missing.mul"), "no such file"},
        {"a folder", at("folder.mul"), "is a folder", false, true},
        {"permission denied", at("secret.mul"), "permission denied", true, true},
        {"count past the end", at("junk.mul"),
         notArchive + "count 16,777,276 needs 335,545,524 bytes but the file has 5,974"},
        {"too short", at("short.mul"), notArchive + "the file has 2 bytes, too short for the record count"},
        {"negative count", at("negative.mul"), notArchive + "count -3 is negative"},
        {"name too long", longName, "file name too long", false, true},
    };
    for (const Unloadable& u : unloadable) {
        // Built once per file and shared by all five commands, so a command that words the same
        // load failure differently fails here.
        const std::string err = "blockarc: " + u.path + ": " + u.reason + "\n";
        for (const char* command : {"info", "check", "dump", "list"}) {
            // The conversion to std::string matters: == on two const char* would compare
            // addresses, not text.
            const int status = std::string(command) == "check" ? 2 : 1;
            cases.push_back({std::string(command) + ": " + u.name, {command, u.path}, status, err,
                             u.unprivileged, u.posixOnly});
        }
        // The first archive is good, so the message has to name the second one. With the four
        // commands above, each unloadable file adds five rows.
        cases.push_back({std::string("diff: ") + u.name, {"diff", at("good.mul"), u.path}, 2, err,
                         u.unprivileged, u.posixOnly});
    }

    // The rows share one folder that is set up once, so a row whose command changed good.mul would
    // disturb those after it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
#ifdef _WIN32
        if (c.posixOnly) continue;
#endif
        const Result r = c.unprivileged ? blockarcUnprivileged(c.args) : blockarc(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        // Nothing may reach standard output on an error, where a script could take it for a
        // result.
        EXPECT_EQ(r.out, "");
    }
}

// "--" ends the options wherever it stands: what follows is operands, even
// a name that starts with '-'; options before and after the operands count.
TEST(BlockarcOperandsTest, DoubleDashEndsTheOptionsWhereverItStands) {
    TempDir dir;
    writeFile(dir / "a.mul", archiveWithBlocks({{4, 1, pattern(8, 1)}}));
    writeFile(dir / "-x.mul", archiveWithBlocks({{4, 2, pattern(8, 2)}}));
    const fs::path before = fs::current_path();
    // The names must be relative here: a full path to "-x.mul" would not start with '-' and so
    // could not be mistaken for an option.
    fs::current_path(dir.path());
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"check", "a.mul", "--", "-x.mul"}, "a.mul: 1 records, all valid\n-x.mul: 1 records, all valid\n"},
        {{"check", "--", "-x.mul", "a.mul"}, "-x.mul: 1 records, all valid\na.mul: 1 records, all valid\n"},
        {{"check", "a.mul", "-q", "--", "-x.mul"}, ""},
        {{"check", "-q", "a.mul", "--", "--"}, ""},  // the second "--" is an operand: no such file
        {{"dump", "a.mul", "-qo", "r.txt"}, ""},  // a group of short options, the last with its value
    };
    for (const auto& c : cases) {
        // Reads args[1] to args[3], so each row needs at least four arguments; a shorter one would
        // read past the end of the vector.
        SCOPED_TRACE(c.args[1] + " " + c.args[2] + " " + c.args[3]);
        const Result r = blockarc(c.args);
        // Matches only the row whose last operand is "--". Its -q silences the line for a.mul but
        // not the error, and its expected output is not compared.
        if (c.args.back() == "--") {
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.err, "blockarc: --: no such file\n");
            continue;
        }
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
    // Goes back before TempDir is destroyed, since Windows cannot remove the current folder and
    // later tests should not start in one that is gone. The checks in the loop are EXPECT, so a
    // failed one still gets here.
    fs::current_path(before);
}

// Every help text: the top level, each command's --help and `help COMMAND`.
std::vector<std::pair<std::string, std::string>> everyHelp() {
    // Pairs the arguments, used as a label on failure, with the standard output of that run. Exit
    // statuses are not looked at here.
    std::vector<std::pair<std::string, std::string>> texts{{"--help", blockarc({"--help"}).out},
                                                            {"help", blockarc({"help"}).out}};
    // The list is kept by hand: a new command's help is covered only once its name is added here.
    for (const char* command :
         {"patch", "repair", "restore", "dump", "info", "check", "list", "extract", "create", "diff"}) {
        texts.emplace_back(std::string(command) + " --help", blockarc({command, "--help"}).out);
        texts.emplace_back(std::string("help ") + command, blockarc({"help", command}).out);
    }
    return texts;
}

TEST(BlockarcHelpTest, FitsEightyColumnsWithoutTypeTags) {
    for (const auto& [name, text] : everyHelp()) {
        SCOPED_TRACE(name);
        // An empty text would pass all the checks below without testing anything.
        ASSERT_FALSE(text.empty());
        std::istringstream lines(text);
        // getline drops the newline, so 80 characters of text still pass and 81 fail. size()
        // counts bytes, so a character outside ASCII counts more than once.
        for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
        for (const char* tag : {" TEXT", "REQUIRED", " INT", "SUBCOMMAND"})
            EXPECT_EQ(text.find(tag), std::string::npos) << tag << " in\n" << text;
    }
}

TEST(BlockarcHelpTest, HelpCommandShowsTheSameAsTheOption) {
    // Compares the two forms with each other, not with a fixed text, so the wording can change
    // without touching this test.
    EXPECT_EQ(blockarc({"help", "repair"}).out, blockarc({"repair", "--help"}).out);
    const Result top = blockarc({"help"});
    EXPECT_EQ(top.status, 0);
    EXPECT_EQ(top.out, blockarc({"--help"}).out);
    // The two spaces and the program name must follow the heading directly, so a heading with no
    // example under it fails.
    EXPECT_NE(top.out.find("Examples:\n  blockarc "), std::string::npos) << top.out;
    EXPECT_NE(top.out.find("\nCommands:\n"), std::string::npos) << top.out;
}

TEST(BlockarcQuietTest, QuietSilencesSuccessOutput) {
    TempDir dir;
    const std::string file = (dir / "a.mul").string();
    writeFile(file, archiveWithBlocks({{4, 1, pattern(8, 1)}, {40, 1, pattern(3, 2)}}));
    writeFile(dir / "b.bin", pattern(5, 3));
    // The test does not change the current folder, so the bare name b.bin is found only if create
    // looks for it beside the list that names it.
    writeFile(dir / "m.txt", std::string("4 2 b.bin\n"));
    // The first four rows run one after another on the same archive, so check and dump see it as
    // the repairs left it. The second row shows that --quiet wins even over an explicit
    // --progress.
    const std::vector<std::vector<std::string>> commands{
        {"repair", file, "-q"},
        {"repair", file, "--quiet", "--progress"},
        {"dump", file, "-o", (dir / "r.txt").string(), "-q"},
        {"check", file, "-q"},
        {"create", (dir / "c.mul").string(), "--from", (dir / "m.txt").string(), "-q"},
    };
    for (const auto& args : commands) {
        // The last argument tells the two repair rows apart: "repair -q" and "repair --progress".
        SCOPED_TRACE(args[0] + " " + args.back());
        const Result r = blockarc(args, true);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
    }
}

}  // namespace
