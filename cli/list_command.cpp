// blockarc list: an archive's index records, one a line or as JSON, with
// whether a client would use each.
#include <CLI/CLI.hpp>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "archive/block_archive.h"
#include "archive/file_id_table.h"
#include "archive/index_entry.h"
#include "archive/status.h"
#include "archive/validity.h"
#include "cli/author_commands.h"
#include "cli/client_view.h"
#include "cli/commands.h"

namespace blockarc {
namespace {

// Prints an archive's index in index order, as a table or as a single JSON object. addListCommand
// binds the options and its callback runs runList, which loads the archive and then takes one of
// two separate branches. Both judge validity against fileSize() and the end of the data against
// trueFileSize(), and both apply --invalid by skipping valid records, so positions in the output
// can have gaps. Records are written as they are visited, not collected first.
struct ListOptions {
    std::string file;
    bool json = false;
    bool invalidOnly = false;
};

int runList(const ListOptions& o, CliEnv& env) {
    if (refuseStandardInput(o.file, "list", env)) return 2;
    archive::BlockArchive archive;
    if (const archive::Status loaded = loadForReading(archive, pathFromArgument(o.file), env.err);
        !loaded) {
        // Standard output still gets a JSON object when loading fails, so a program reading it
        // need not parse the error text.
        if (o.json) printJsonLine(env.out, notLoadedJson(o.file, loaded));
        return 1;
    }
    const std::int64_t length = archive.fileSize();
    const std::int64_t trueLength = trueFileSize(archive);

    if (o.json) {
        // One object on one line, its entries written as they are listed.
        const Json head{{"format_version", kJsonFormatVersion}, {"archive", o.file}, {"loaded", true}};
        // The head is serialized as a complete object and reopened by dropping its last character;
        // the "]}" after the loop closes the array and the object again.
        std::string text = jsonText(head);
        text.pop_back();  // the closing brace
        env.out << text << ",\"entries\":[";
        // The index cannot decide the comma, because with --invalid the first record written may
        // be at position 5.
        bool first = true;
        for (std::int32_t i = 0; i < archive.recordCount(); ++i) {
            const archive::IndexEntry& e = *archive.entryAt(i);
            const auto invalid = archive::firstInvalidField(e, length);
            const bool valid = !invalid;
            if (o.invalidOnly && valid) continue;
            // invalid is dereferenced only when it holds a field. An invalid record reports
            // runs_past_end as false, whatever its offset and size.
            Json record{{"position", i},       {"file_id", e.file}, {"file_name", nameJson(e.file)},
                        {"block", e.block},    {"offset", e.offset}, {"size", e.size},
                        {"extra", e.extra},    {"is_valid", valid},
                        {"invalid_field", valid ? Json(nullptr) : Json(invalidFieldName(*invalid))},
                        {"runs_past_end", valid && archive::runsPastEnd(e, trueLength)}};
            env.out << (first ? "" : ",") << jsonText(record);
            first = false;
        }
        env.out << "]}\n";
        return 0;
    }

    // The columns before VALID take 79 characters and the longest verdict 24, so a row fits with
    // room to spare. The header and the rows must keep the same widths.
    char line[160];
    std::snprintf(line, sizeof line, "%10s %5s %-13s %10s %11s %11s %11s  %s\n", "POSITION",
                  "FILE", "NAME", "BLOCK", "OFFSET", "SIZE", "EXTRA", "VALID");
    env.out << line;
    for (std::int32_t i = 0; i < archive.recordCount(); ++i) {
        const bool valid = archive.isValidEntry(i, length);
        if (o.invalidOnly && valid) continue;
        const archive::IndexEntry& e = *archive.entryAt(i);
        const char* name = archive::fileIdName(e.file);
        // Invalid is tested first, so running past the end is mentioned only for a valid record.
        const char* validity = !valid                                    ? "invalid"
                               : archive::runsPastEnd(e, trueLength) ? "valid, runs past the end"
                                                                     : "valid";
        // An id without a name gives null, which must not reach %s, so a dash is printed instead.
        std::snprintf(line, sizeof line, "%10d %5d %-13s %10d %11d %11d %11d  %s\n", i, e.file,
                      name ? name : "-", e.block, e.offset, e.size, e.extra, validity);
        env.out << line;
    }
    return 0;
}

}  // namespace

void addListCommand(CLI::App& app, CliEnv& env) {
    auto o = std::make_shared<ListOptions>();
    CLI::App* cmd = app.add_subcommand(
        "list", "List the index records of an archive: position, file id and name, block, "
                "offset, size, extra, and whether a client would use the record (valid)");
    cmd->add_option("FILE", o->file, "The archive")->required();
    cmd->add_flag("--json", o->json,
                  "Print one JSON object, on one line, whose \"entries\" hold the records");
    cmd->add_flag("--invalid", o->invalidOnly, "List only the invalid records");
    cmd->footer(
        "Examples:\n"
        "  blockarc list verdata.mul\n"
        "  blockarc list verdata.mul --invalid\n"
        "  blockarc list patchdata.mul --json | jq '.entries[] | select(.file_id == 4)'");
    // Holding o by value keeps the strings and flags bound above alive until the parser fills them
    // and runs this.
    cmd->callback([o, &env] { env.exitCode = runList(*o, env); });
}

}  // namespace blockarc
