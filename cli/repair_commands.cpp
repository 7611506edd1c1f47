// blockarc repair, dump, info and check: what the repair tool does with an
// opened archive, without a window.
//
//   repair FILE [--progress]      the repair tool's Repair on FILE
//   dump FILE [-o REPORT]         the text report, to REPORT or stdout
//   info FILE [--json]            size, record counts, records per data file
//   check FILE                    0: every record valid; 1: a line per kind
//                                 of problem; 2: FILE does not load
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "archive/block_archive.h"
#include "archive/file_id_table.h"
#include "blockmend/dump_report.h"
#include "blockmend/repair_operation.h"
#include "cli/client_view.h"
#include "cli/commands.h"
#include "cli/terminal_sinks.h"

namespace blockarc {
namespace {

constexpr std::string_view kCannotOpen = "Cannot open specified verdata file!";

struct RepairOptions {
    std::string file;
    bool progress = false;
};

struct DumpOptions {
    std::string file;
    std::string output;
};

struct InfoOptions {
    std::string file;
    bool json = false;
};

// Loads file, or says why not. The archive is left empty on failure.
bool loadOrReport(archive::BlockArchive& archive, const std::string& file,
                  archive::MessageSink& messages) {
    if (archive.load(pathFromArgument(file)) == 0) return true;
    archive.clear();
    messages.showError(kCannotOpen);
    return false;
}

int runRepair(const RepairOptions& options, CliEnv& env) {
    TerminalSinks sinks(env.err, env.errIsTerminal || options.progress);
    archive::BlockArchive archive;
    if (!loadOrReport(archive, options.file, sinks)) return 1;

    // The window's Open command: reload the same file, as a check that what
    // now stands under its name is an archive.
    bool reloaded = true;
    auto open = [&] { reloaded = loadOrReport(archive, options.file, sinks); };
    blockmend::NullArchiveFields fields;
    blockmend::RepairOperation repair(pathFromArgument(options.file), archive, sinks, sinks,
                                      fields, open);
    const auto outcome = repair.run();
    sinks.finish();
    return outcome == blockmend::RepairOperation::Outcome::Repaired && reloaded ? 0 : 1;
}

class FixedSavePath final : public blockmend::SavePathChooser {
public:
    explicit FixedSavePath(std::filesystem::path path) : path_(std::move(path)) {}
    std::optional<std::filesystem::path> chooseSavePath() override { return path_; }

private:
    std::filesystem::path path_;
};

int runDump(const DumpOptions& options, CliEnv& env) {
    TerminalSinks sinks(env.err, false);
    archive::BlockArchive archive;
    if (!loadOrReport(archive, options.file, sinks)) return 1;

    if (options.output.empty()) {
        useBinaryMode(env.out);
        if (blockmend::writeReport(options.file, archive, env.out)) return 0;
        sinks.showError("Verdata dumping failed!");
        return 1;
    }
    FixedSavePath chooser{pathFromArgument(options.output)};
    blockmend::DumpReport dump(pathFromArgument(options.file), archive, chooser, sinks);
    return dump.run() == blockmend::DumpReport::Outcome::Dumped ? 0 : 1;
}

std::int32_t countValid(const archive::BlockArchive& archive) {
    const std::int64_t length = archive.fileSize();
    std::int32_t valid = 0;
    for (std::int32_t i = 0; i < archive.recordCount(); ++i)
        if (archive.isValidEntry(i, length)) ++valid;
    return valid;
}

std::string rightAligned(std::string_view text, std::size_t width) {
    std::string s(width > text.size() ? width - text.size() : 0, ' ');
    s += text;
    return s;
}

int runInfo(const InfoOptions& options, CliEnv& env) {
    TerminalSinks sinks(env.err, false);
    archive::BlockArchive archive;
    if (!loadOrReport(archive, options.file, sinks)) return 1;

    const std::int32_t size = archive.fileSize();
    const std::int32_t records = archive.recordCount();
    const std::int32_t valid = countValid(archive);

    if (options.json) {
        nlohmann::ordered_json files = nlohmann::ordered_json::array();
        for (const archive::FileIdInfo& info : archive::FileIdTable)
            files.push_back(
                {{"id", info.id}, {"name", info.name}, {"blocks", archive.blocksOfFile(info.id)}});
        const nlohmann::ordered_json j = {
            {"file", options.file}, {"size", size},       {"records", records},
            {"valid", valid},       {"invalid", records - valid}, {"files", files}};
        // A path that is not UTF-8 is shown with replacement characters
        // rather than refused.
        env.out << j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
        return 0;
    }

    env.out << "File:     " << options.file << '\n'
            << "Size:     " << size << " bytes\n"
            << "Records:  " << records << '\n'
            << "Valid:    " << valid << '\n'
            << "Invalid:  " << records - valid << "\n\n"
            << "        File         Blocks\n"
            << "---------------------------\n";
    for (const archive::FileIdInfo& info : archive::FileIdTable)
        env.out << rightAligned(info.name, 12)
                << rightAligned(std::to_string(archive.blocksOfFile(info.id)), 15) << '\n';
    env.out << "---------------------------\n";
    return 0;
}

// The kinds of invalid record, in the order the validity rule tests them;
// a record counts under the first test it fails.
enum Problem { kUnknownFile, kBadBlock, kBadOffset, kBadSize, kProblemCount };

Problem problemOf(const archive::IndexEntry& e, std::int64_t length) {
    if (archive::counterSlot(e.file) < 0) return kUnknownFile;
    if (e.block < 0 || e.block >= 0x0FFFFFFF) return kBadBlock;
    if (e.offset < 0 || e.offset >= length) return kBadOffset;
    return kBadSize;
}

int runCheck(const std::string& file, CliEnv& env) {
    TerminalSinks sinks(env.err, false);
    archive::BlockArchive archive;
    if (!loadOrReport(archive, file, sinks)) return 2;

    const std::int64_t length = archive.fileSize();
    std::array<std::int64_t, kProblemCount> counts{};
    bool allValid = true;
    for (std::int32_t i = 0; i < archive.recordCount(); ++i) {
        if (archive.isValidEntry(i, length)) continue;
        allValid = false;
        ++counts[problemOf(*archive.entryAt(i), length)];
    }
    if (allValid) {
        env.out << file << ": " << archive.recordCount() << " records, all valid\n";
        return 0;
    }
    static constexpr std::array<const char*, kProblemCount> kWhat = {
        "with a file identifier that names no data file",
        "with a block number outside 0 to 268435454",
        "with an offset outside the file",
        "with a size of 0 or less",
    };
    for (int p = 0; p < kProblemCount; ++p) {
        const std::int64_t n = counts[static_cast<std::size_t>(p)];
        if (n == 0) continue;
        env.out << file << ": " << n << (n == 1 ? " invalid record " : " invalid records ")
                << kWhat[static_cast<std::size_t>(p)];
        if (p == kBadOffset) env.out << " (" << length << " bytes long)";
        env.out << '\n';
    }
    return 1;
}

}  // namespace

void addRepairCommands(CLI::App& app, CliEnv& env) {
    auto repairOptions = std::make_shared<RepairOptions>();
    CLI::App* repair = app.add_subcommand(
        "repair",
        "Rebuild FILE with its valid blocks in file and block order, dropping invalid records; "
        "the previous file is kept as FILE.bak");
    repair->add_option("FILE", repairOptions->file, "The archive to repair")->required();
    repair->add_flag("--progress", repairOptions->progress,
                     "Show the stages and a progress bar even when stderr is not a terminal");
    repair->footer(
        "Examples:\n"
        "  blockarc repair verdata.mul\n"
        "  blockarc repair \"/games/client/verdata.mul\" --progress");
    repair->callback([repairOptions, &env] { env.exitCode = runRepair(*repairOptions, env); });

    auto dumpOptions = std::make_shared<DumpOptions>();
    CLI::App* dump = app.add_subcommand(
        "dump", "Write the text report of FILE's index (CR LF line ends), invalid records flagged");
    dump->add_option("FILE", dumpOptions->file, "The archive to report on")->required();
    dump->add_option("-o,--output", dumpOptions->output,
                     "Write the report to REPORT instead of standard output")
        ->option_text("REPORT");
    dump->footer(
        "Examples:\n"
        "  blockarc dump verdata.mul -o verdata.txt\n"
        "  blockarc dump verdata.mul | grep -i invalid");
    dump->callback([dumpOptions, &env] { env.exitCode = runDump(*dumpOptions, env); });

    auto infoOptions = std::make_shared<InfoOptions>();
    CLI::App* info = app.add_subcommand(
        "info", "Show FILE's size, record counts and the records of each data file");
    info->add_option("FILE", infoOptions->file, "The archive to describe")->required();
    info->add_flag("--json", infoOptions->json, "Write the same as JSON");
    info->footer(
        "Examples:\n"
        "  blockarc info verdata.mul\n"
        "  blockarc info patchdata.mul --json");
    info->callback([infoOptions, &env] { env.exitCode = runInfo(*infoOptions, env); });

    auto checkFile = std::make_shared<std::string>();
    CLI::App* check = app.add_subcommand(
        "check",
        "Exit 0 when every record of FILE is valid, 1 (with a line per kind of problem) when "
        "not, 2 when FILE does not load");
    check->add_option("FILE", *checkFile, "The archive to check")->required();
    check->footer(
        "Example:\n"
        "  blockarc check verdata.mul || blockarc repair verdata.mul");
    check->callback([checkFile, &env] { env.exitCode = runCheck(*checkFile, env); });
}

}  // namespace blockarc
