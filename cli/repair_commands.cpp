// blockarc repair, dump, info and check: what the repair tool does with an
// opened archive, without a window.
//
//   repair FILE                   the repair tool's Repair on FILE
//   dump FILE [-o REPORT|-]       the text report, to REPORT or stdout
//   info FILE... [--json]         size, record counts, records per data file
//   check FILE... [--json]        0: every record valid; 1: a line per kind
//                                 of problem; 2: a FILE does not load
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/block_archive.h"
#include "archive/file_id_table.h"
#include "archive/file_system.h"
#include "archive/index_entry.h"
#include "archive/status.h"
#include "archive/validity.h"
#include "repair/dump_report.h"
#include "repair/opened_archive.h"
#include "repair/repair_operation.h"
#include "cli/author_commands.h"
#include "cli/client_view.h"
#include "cli/commands.h"
#include "cli/failure_text.h"
#include "cli/output_file.h"
#include "cli/terminal_sinks.h"

namespace blockarc {
namespace {

// CLI11 fills these fields while it parses, through the references that addRepairCommands hands
// out. force skips one test in runRepair, the one on the share of bytes that belong to no record;
// the load and the repair's own outcomes are judged the same with or without it.
struct RepairOptions {
    std::string file;
    bool force = false;
    ShowOptions show;
};

struct DumpOptions {
    std::string file;
    // Empty and "-" both mean standard output; any other text is the path of the report.
    std::string output;
    ShowOptions show;
};

struct InfoOptions {
    std::vector<std::string> files;
    bool json = false;
};

struct CheckOptions {
    // Holds at least one name, since the option is required. The archives are checked in this
    // order, and a failure on one doesn't stop the rest.
    std::vector<std::string> files;
    bool json = false;
    ShowOptions show;
};

// How many bytes of the file no record that the repair keeps addresses:
// the header, the index and the blocks of the valid records are the bytes
// that belong to something.
// length is the file's, as trueFileSize measured it.
std::int64_t bytesOfNoRecord(const archive::BlockArchive& archive, std::int64_t length) {
    // An unknown length (-1) and an empty file both give 0, so runRepair has no share to complain
    // of and goes on.
    if (length <= 0) return 0;
    const std::int64_t validLength = archive::addressableLength(length);
    // The product is taken in 64 bits, so a large record count can't overflow it. The cap at
    // length keeps covered from starting above the file's size, and since add only counts bytes
    // past reached and blocks are cut at length, the result stays between 0 and length.
    const std::int64_t indexEnd = std::min<std::int64_t>(
        length, static_cast<std::int64_t>(archive::kHeaderSize) +
                    static_cast<std::int64_t>(archive::kEntrySize) * archive.recordCount());
    // Adds the blocks, taken in order of their offsets, to what is covered;
    // false as soon as one comes out of that order.
    std::int64_t covered = indexEnd;
    std::int64_t reached = indexEnd;  // everything before this is counted
    std::int64_t lastBegin = 0;
    auto add = [&](std::int64_t begin, std::int64_t end) {
        // Counting with a single high-water mark is right only when the begins never go back; an
        // earlier block could cover a gap that reached has already passed.
        if (begin < lastBegin) return false;
        lastBegin = begin;
        // Bytes covered twice count once. With reached at 150, a block from 120 to 200 adds 200 -
        // 150 = 50, and one from 130 to 140 adds nothing. A block that begins inside the index is
        // counted from the index's end on.
        const std::int64_t from = std::max(begin, reached);
        if (end > from) {
            covered += end - from;
            reached = end;
        }
        return true;
    };
    auto blockOf = [&](const archive::IndexEntry& e) {
        // The end is summed in 64 bits because offset plus size can exceed 32 bits. It is cut at
        // the file's length, as a valid record may still run past the end and those bytes don't
        // exist.
        return std::pair<std::int64_t, std::int64_t>{
            e.offset, std::min<std::int64_t>(length, std::int64_t{e.offset} + e.size)};
    };
    // A rebuilt archive has its blocks in index order: one pass, no copy.
    bool inOrder = true;
    for (std::int32_t i = 0; i < archive.recordCount() && inOrder; ++i) {
        // Blocks of invalid records are left out, so their bytes count as belonging to nothing
        // unless a valid block or the index covers them too.
        if (!archive.isValidEntry(i, validLength)) continue;
        const auto [begin, end] = blockOf(*archive.entryAt(i));
        inOrder = add(begin, end);
    }
    // Reached with inOrder still true only if the loop went through all records, so covered is
    // complete here.
    if (inOrder) return length - covered;

    // Some block began before its predecessor, so the partial count is worthless. The blocks are
    // collected and sorted by begin, then by end, and counted afresh.
    std::vector<std::pair<std::int64_t, std::int64_t>> blocks;
    for (std::int32_t i = 0; i < archive.recordCount(); ++i)
        if (archive.isValidEntry(i, validLength)) blocks.push_back(blockOf(*archive.entryAt(i)));
    std::sort(blocks.begin(), blocks.end());
    // All three running values go back to their start, since add has already changed them in the
    // pass that was given up. Without this, blocks counted there would be missing from the second
    // count or refused as out of order.
    covered = reached = indexEnd;
    lastBegin = 0;
    for (const auto& [begin, end] : blocks) (void)add(begin, end);
    return length - covered;
}

// What a failed repair left, after the cause.
std::string repairFailureTail(const repair::RepairResult& result, const std::string& file) {
    using Outcome = repair::RepairResult::Outcome;
    // This case has to come first: here the new archive already has the file's name, so none of
    // the texts below, which say that nothing changed, would be true. If previous differs from
    // backup, the old file didn't get the backup name and the user must be told where it is.
    if (result.outcome == Outcome::InPlaceWithError) {
        if (result.previous != result.backup)
            return "; the repaired archive is in place and the previous file was left as " +
                   displayPath(result.previous);
        return "; the repaired archive is in place and the previous file is " +
               displayPath(result.backup) +
               ", but the disk did not confirm the change (a power cut now may undo it)";
    }
    // The remaining cases all leave the file's name as the run found it. They differ in how far
    // the run got: the new archive failed to take the name, the run stopped because of the file
    // itself, or the new archive was not written.
    if (result.outcome == Outcome::NotReplaced)
        return "; the repaired archive could not replace " + file + ", which is unchanged";
    // The file changed under the run, or was replaced by one that does not
    // load: the cause says which.
    if (result.status.code() == archive::StatusCode::Changed || result.reloadFailed())
        return "; nothing was replaced";
    return "; the repaired archive was not written and " + file + " is unchanged";
}

// Returns 2 when FILE stands for standard input, 1 when the load, the share test or the repair
// fails, and 0 after a repair whose result loads again. The archive stays in opened from the load
// to the run, so the share test looks at the same records the operation gets.
int runRepair(const RepairOptions& options, CliEnv& env) {
    if (refuseStandardInput(options.file, "repair", env)) return 2;
    const std::filesystem::path file = pathFromArgument(options.file);
    repair::OpenedArchive opened;
    if (const archive::Status loaded = opened.open(file); !loaded.ok()) {
        env.err << "blockarc: " << loaded.message() << '\n';
        return 1;
    }
    // A file that only starts like an archive (a game's data file that
    // begins with four zero bytes loads as an empty one) would shrink to
    // almost nothing: say so first, and go on only when told to.
    if (!options.force) {
        const std::int64_t length = trueFileSize(opened.archive());
        // The length is measured once and passed on, so that the count and the share below rest on
        // the same number.
        const std::int64_t unused = bytesOfNoRecord(opened.archive(), length);
        // More than half is needed, and doubling avoids a rounded division: of 1000 bytes, 500
        // unused pass and 501 are refused. The message rounds down, so 501 shows as 50%.
        if (length > 0 && unused * 2 > length) {
            env.err << "blockarc: " << options.file << ": " << unused * 100 / length
                    << "% of the file's bytes belong to no record; is this a block archive? "
                       "Nothing was written (--force repairs it anyway)\n";
            return 1;
        }
    }

    TerminalSinks sinks(env.err, options.show.showProgress(env), options.file, env.errColumns);
    // No window: the result is presented below. The progress is over once
    // the new file is written; what the run reports after that is a window's.
    struct Events final : repair::RepairEvents {
        // A reference to the local sinks, which is declared before events and therefore outlives
        // it.
        TerminalSinks& sinks;
        explicit Events(TerminalSinks& s) : sinks(s) {}
        void archiveReleased() override { sinks.endProgress(); }
    } events(sinks);
    const repair::RepairResult result = repair::RepairOperation(opened, sinks, events, env.fs).run();
    // Closes the line also when the run ended before archiveReleased was called. A second call
    // prints nothing, because no line is open by then.
    sinks.endProgress();
    using Outcome = repair::RepairResult::Outcome;
    if (result.outcome == Outcome::InUse) {
        // The window's own words say all there is.
        sinks.showError(result.message.text);
        return 1;
    }
    if (result.outcome != Outcome::Repaired) {
        env.err << "blockarc: " << result.status.message()
                << repairFailureTail(result, options.file) << '\n';
        return 1;
    }
    // The outcome alone isn't enough: a repair can count as done while the new file fails to load
    // again, and the success text must not appear then.
    if (result.reloadFailed()) {
        env.err << "blockarc: " << options.file << ": the repaired archive does not load: "
                << result.reload.reason() << '\n';
        return 1;
    }
    if (!options.show.quiet) {
        // The counts come from the run's result and not from the archive opened above. With 10
        // records of which 9 are valid, the text says "9 blocks kept, 1 invalid record dropped".
        const std::int32_t kept = result.valid;
        const std::int32_t dropped = result.records - result.valid;
        env.out << "repaired " << options.file << ": " << kept << (kept == 1 ? " block" : " blocks")
                << " kept, " << dropped << (dropped == 1 ? " invalid record" : " invalid records")
                << " dropped; the previous file is " << displayPath(result.backup)
                << '\n';
    }
    return 0;
}

// The report goes through one writer to either of two targets. Returns 2 for a refused standard
// input and 1 for any later failure, be it the load, the target or the writing.
int runDump(const DumpOptions& options, CliEnv& env) {
    if (refuseStandardInput(options.file, "dump", env)) return 2;
    const std::filesystem::path file = pathFromArgument(options.file);
    archive::BlockArchive archive;
    if (!loadForReading(archive, file, env.err)) return 1;

    if (options.output.empty() || options.output == "-") {
        // The report has CR LF line ends of its own; on Windows a stream in text mode would put
        // another CR before each LF.
        useBinaryMode(env.out);
        // The flush is part of the test because a full disk or a closed pipe may show only when
        // the buffered text is written out.
        if (repair::writeReport(options.file, archive, env.out) && env.out.flush()) return 0;
        env.err << "blockarc: cannot write the report to standard output\n";
        return 1;
    }
    const std::filesystem::path output = pathFromArgument(options.output);
    // The report would take the place of the very archive it describes.
    if (env.fs.sameFile(output, file)) {
        env.err << "blockarc: " << options.output
                << ": is the archive the report is about; nothing was written\n";
        return 1;
    }
    // A report, unlike an archive, replaces an older one without --force.
    OutputFile report(output, /*replace=*/true, env.fs);
    // May be null when the output could not be opened; the test of out below then skips the
    // writing, and report.status() tells the cause of either failure.
    archive::WritableFile* out = report.file();
    const bool written =
        out && repair::writeReport(archive::pathText(file), archive, [out](std::string_view chunk) {
            return out->write(chunk.data(), chunk.size()).ok();
        });
    if (!written) {
        env.err << "blockarc: " << report.status().message() << '\n';
        return 1;
    }
    // The commit can fail after every write succeeded, so success is reported only after it.
    if (const archive::Status committed = report.commit(); !committed) {
        env.err << "blockarc: " << committed.message() << '\n';
        return 1;
    }
    if (!options.show.quiet)
        env.out << "wrote the report of " << options.file << " to " << options.output << '\n';
    return 0;
}

// What info and check say of an archive's records, from one pass over
// them and one measure of the file.
struct Tally {
    // Kept beside the counts because the texts and the JSON of info and check show the same length
    // that the records were judged against.
    std::int64_t size = -1;  // the file's true length (-1: unknown)
    std::int32_t invalid = 0;
    std::array<std::int64_t, kInvalidFieldCount> invalidByField{};
    std::int64_t pastEnd = 0;  // valid records whose block runs past the end
};

// Each record is either valid or counted under exactly one field, so the fields add up to invalid.
// Records that run past the end stay among the valid ones: of 5 records, one with size 0 and one
// too long give 4 valid, 1 invalid and 1 past the end.
Tally tallyOf(const archive::BlockArchive& archive) {
    Tally t;
    t.size = trueFileSize(archive);
    const std::int64_t length = archive::addressableLength(t.size);
    for (std::int32_t i = 0; i < archive.recordCount(); ++i) {
        const archive::IndexEntry& e = *archive.entryAt(i);
        if (archive.isValidEntry(i, length)) {
            if (archive::runsPastEnd(e, t.size)) ++t.pastEnd;
            continue;
        }
        ++t.invalid;
        // Given the same length as isValidEntry above, so that both judge the record by the same
        // limit.
        ++t.invalidByField[static_cast<std::size_t>(invalidFieldOf(e, length))];
    }
    return t;
}

// Text as long as width or longer comes back whole, without padding. The comparison comes before
// the subtraction because the sizes are unsigned and would wrap around: "map0.mul" in 12 gets 4
// spaces.
std::string rightAligned(std::string_view text, std::size_t width) {
    std::string s(width > text.size() ? width - text.size() : 0, ' ');
    s += text;
    return s;
}

// info on one archive; 0 or 1.
int infoOf(const std::string& file, bool json, bool first, CliEnv& env) {
    if (refuseStandardInput(file, "info", env)) return 2;
    archive::BlockArchive archive;
    if (const archive::Status loaded = loadForReading(archive, pathFromArgument(file), env.err);
        !loaded) {
        // With --json an archive that doesn't load still gets its line on standard output, so a
        // script can match lines to files; the error text goes to env.err.
        if (json) printJsonLine(env.out, notLoadedJson(file, loaded));
        return 1;
    }

    const Tally tally = tallyOf(archive);
    const std::int64_t size = tally.size;
    const std::int32_t records = archive.recordCount();
    // Includes the records whose block runs past the end, which are shown again under "Past end".
    const std::int32_t valid = records - tally.invalid;
    const std::int64_t pastEnd = tally.pastEnd;

    if (json) {
        Json files = Json::array();
        for (const archive::FileIdInfo& info : archive::FileIdTable)
            files.push_back({{"file_id", info.id},
                             {"file_name", info.name},
                             {"records", archive.blocksOfFile(info.id)}});
        printJsonLine(env.out, {{"format_version", kJsonFormatVersion},
                                {"archive", file},
                                {"loaded", true},
                                {"size", size},
                                {"records", records},
                                {"valid", valid},
                                {"invalid", records - valid},
                                {"past_end", pastEnd},
                                {"files", files}});
        return 0;
    }

    if (!first) env.out << '\n';
    env.out << "File:     " << file << '\n'
            << "Size:     " << size << " bytes\n"
            << "Records:  " << records << '\n'
            << "Valid:    " << valid << '\n'
            << "Invalid:  " << records - valid << '\n'
            << "Past end: " << pastEnd << "\n\n"
            << "        File         Blocks\n"
            << "---------------------------\n";
    // The widths 12 and 15 put the right edges under those of "File" and "Blocks" in the heading;
    // change them together.
    for (const archive::FileIdInfo& info : archive::FileIdTable)
        env.out << rightAligned(info.name, 12)
                << rightAligned(std::to_string(archive.blocksOfFile(info.id)), 15) << '\n';
    env.out << "---------------------------\n";
    return 0;
}

// Goes through all the files and returns the highest status, so one bad archive neither hides the
// others nor is hidden by them.
int runInfo(const InfoOptions& options, CliEnv& env) {
    int status = 0;
    for (std::size_t i = 0; i < options.files.size(); ++i)
        status = std::max(status, infoOf(options.files[i], options.json, i == 0, env));
    return status;
}

// The kinds of invalid record, in the order the validity rule tests them;
// a record counts under the first test it fails. Shared with `list`.
int checkOf(const std::string& file, const CheckOptions& options, CliEnv& env) {
    if (refuseStandardInput(file, "check", env)) return 2;
    archive::BlockArchive archive;
    if (const archive::Status loaded = loadForReading(archive, pathFromArgument(file), env.err);
        !loaded) {
        if (options.json) printJsonLine(env.out, notLoadedJson(file, loaded));
        // 2 and not 1 as in info, because here 1 already means that the archive loaded and has
        // problems.
        return 2;
    }

    const Tally tally = tallyOf(archive);
    const auto& counts = tally.invalidByField;
    const std::int32_t invalid = tally.invalid;
    const std::int64_t pastEnd = tally.pastEnd;
    const std::int64_t trueLength = tally.size;
    if (options.json) {
        Json byField = Json::object();
        // Fields with a count of 0 are written too, so the object has the same keys for every
        // archive that loads; the text form leaves zero counts out.
        for (int f = 0; f < kInvalidFieldCount; ++f)
            byField[invalidFieldName(static_cast<InvalidField>(f))] =
                counts[static_cast<std::size_t>(f)];
        printJsonLine(env.out, {{"format_version", kJsonFormatVersion},
                                {"archive", file},
                                {"loaded", true},
                                {"size", trueLength},
                                {"records", archive.recordCount()},
                                {"valid", archive.recordCount() - invalid},
                                {"invalid", invalid},
                                {"invalid_by_field", byField},
                                {"past_end", pastEnd}});
        // Must stay the same rule as in the text form below: a record that is valid but runs past
        // the end also gives 1.
        return invalid == 0 && pastEnd == 0 ? 0 : 1;
    }
    if (invalid == 0 && pastEnd == 0) {
        if (!options.show.quiet)
            env.out << file << ": " << archive.recordCount() << " records, all valid\n";
        return 0;
    }
    // Indexed by the numeric value of InvalidField, like counts, so the order of these texts must
    // follow that enumeration.
    static constexpr std::array<const char*, kInvalidFieldCount> kWhat = {
        "with a file identifier that names no data file",
        "with a block number outside 0 to 268435454",
        "with an offset outside the file",
        "with a size of 0 or less",
    };
    for (int p = 0; p < kInvalidFieldCount; ++p) {
        const std::int64_t n = counts[static_cast<std::size_t>(p)];
        if (n == 0) continue;
        env.out << file << ": " << n << (n == 1 ? " invalid record " : " invalid records ")
                << kWhat[static_cast<std::size_t>(p)];
        // The length is added for this kind only, since it is the limit the offset was measured
        // against.
        if (p == static_cast<int>(InvalidField::Offset)) env.out << " (" << trueLength << " bytes long)";
        env.out << '\n';
    }
    if (pastEnd > 0)
        env.out << file << ": " << pastEnd
                << (pastEnd == 1 ? " valid record whose block runs" : " valid records whose blocks run")
                << " past the end of the file (" << trueLength << " bytes long)\n";
    return 1;
}

int runCheck(const CheckOptions& options, CliEnv& env) {
    int status = 0;
    for (const auto& file : options.files) status = std::max(status, checkOf(file, options, env));
    return status;
}

}  // namespace

// Each set of options is held by a shared pointer that its callback copies. CLI11 writes to the
// fields and runs the callbacks during parsing, after this function has returned, so locals would
// be gone by then. env is captured by reference and must outlive the parse.
void addRepairCommands(CLI::App& app, CliEnv& env) {
    auto repairOptions = std::make_shared<RepairOptions>();
    CLI::App* repair = app.add_subcommand(
        "repair",
        "Rebuild FILE with its valid blocks in file and block order, dropping invalid records; "
        "the previous file is kept as FILE.bak");
    repair->add_option("FILE", repairOptions->file, "The archive to repair")->required();
    repair->add_flag("--force", repairOptions->force,
                     "Repair even when most of the file's bytes belong to no record (a file "
                     "that may be no block archive at all)");
    addProgressOptions(*repair, repairOptions->show);
    repair->footer(
        "FILE.bak, the previous file, replaces an older FILE.bak at each repair;\n"
        "blockarc restore FILE puts it back. When more than half of FILE's bytes\n"
        "belong to no valid record, nothing is written without --force.\n"
        "\n"
        "Examples:\n"
        "  blockarc repair verdata.mul\n"
        "  blockarc repair \"/games/client/verdata.mul\" --progress");
    // The status goes into env.exitCode because the callback itself returns nothing to the caller.
    repair->callback([repairOptions, &env] { env.exitCode = runRepair(*repairOptions, env); });

    auto dumpOptions = std::make_shared<DumpOptions>();
    CLI::App* dump = app.add_subcommand(
        "dump", "Write the text report of FILE's index (CR LF line ends), invalid records flagged");
    dump->add_option("FILE", dumpOptions->file, "The archive to report on")->required();
    dump->add_option("-o,--output", dumpOptions->output,
                     "Write the report to REPORT (- or none: standard output)")
        ->type_name("REPORT");
    addQuietOption(*dump, dumpOptions->show);
    dump->footer(
        "Examples:\n"
        "  blockarc dump verdata.mul -o verdata.txt\n"
        "  blockarc dump verdata.mul | grep -i invalid");
    dump->callback([dumpOptions, &env] { env.exitCode = runDump(*dumpOptions, env); });

    auto infoOptions = std::make_shared<InfoOptions>();
    CLI::App* info = app.add_subcommand(
        "info", "Show each FILE's size, record counts and the records of each data file");
    info->add_option("FILE", infoOptions->files, "The archives to describe")->required();
    info->add_flag("--json", infoOptions->json, "One JSON object per archive, one a line");
    info->footer(
        "Exit status: 0, or 1 when an archive does not load.\n"
        "\n"
        "Examples:\n"
        "  blockarc info verdata.mul\n"
        "  blockarc info patchdata.mul --json | jq .records");
    info->callback([infoOptions, &env] { env.exitCode = runInfo(*infoOptions, env); });

    auto checkOptions = std::make_shared<CheckOptions>();
    CLI::App* check = app.add_subcommand(
        "check", "Check that every record of each FILE is valid");
    check->add_option("FILE", checkOptions->files, "The archives to check")->required();
    check->add_flag("--json", checkOptions->json, "One JSON object per archive, one a line");
    addQuietOption(*check, checkOptions->show);
    check->footer(
        "Exit status: 0 when every record is valid and every block ends within the\n"
        "file, 1 (with a line per kind of problem) when not, 2 when an archive does\n"
        "not load; with several archives, the worst of them.\n"
        "\n"
        "Examples:\n"
        "  blockarc check verdata.mul || blockarc repair verdata.mul\n"
        "  blockarc check *.mul --json");
    check->callback([checkOptions, &env] { env.exitCode = runCheck(*checkOptions, env); });
}

}  // namespace blockarc
