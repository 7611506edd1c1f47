// blockarc extract: the bytes of one block as a client would read them.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "archive/block_archive.h"
#include "archive/client_view.h"
#include "archive/index_entry.h"
#include "archive/status.h"
#include "cli/author_commands.h"
#include "cli/client_view.h"
#include "cli/commands.h"
#include "cli/output_file.h"

namespace blockarc {
namespace {

// Copies one block out of an archive to a file or to standard output. addExtractCommand binds the
// command line to a shared ExtractOptions, and its callback hands that to runExtract. There the
// arguments are parsed, the archive is loaded, the block is looked up in the client's view and its
// range is checked, all before any output is opened, so a failure up to that point leaves OUT
// untouched. The bytes then go across in chunks, and a file takes its final name only at commit().
// Arguments that cannot be used return 2, later failures 1.
struct ExtractOptions {
    std::string file;
    std::string fileId;
    std::string block;
    std::string out;
    bool force = false;
};

int runExtract(const ExtractOptions& o, CliEnv& env) {
    // Parsed over the full 64-bit range, so a number no record can hold, such as 4294967297, is
    // reported below as having no valid record, not as a malformed number.
    const auto block = parseInteger(o.block, INT64_MIN, INT64_MAX);
    if (!block) {
        env.err << "blockarc: option '--block' takes a number, not '" << o.block
                << "'; see 'blockarc extract --help'\n";
        return 2;
    }
    const auto file = parseFileId(o.fileId);
    if (!file) {
        env.err << "blockarc: unknown file id '" << o.fileId
                << "' (expected 0-16, 30, 31 or a data-file name such as art.mul)\n";
        return 2;
    }
    if (refuseStandardInput(o.file, "extract", env)) return 2;
    const std::filesystem::path archivePath = pathFromArgument(o.file);
    archive::BlockArchive archive;
    if (!loadForReading(archive, archivePath, env.err)) return 1;

    const auto view = archive::clientView(archive);
    // Guards the cast below: 4294967297 would otherwise wrap to 1 and fetch block 1.
    const bool inRange = *block >= 0 && *block <= INT32_MAX;
    const auto it =
        inRange ? view.find({*file, static_cast<std::int32_t>(*block)}) : view.end();
    if (it == view.end()) {
        int ignored = 0;
        // The view has no record for this key, so each match found here is an invalid one. The
        // count only explains the failure. A negative block, which is never looked up in the view,
        // can still match here.
        for (std::int32_t i = 0; i < archive.recordCount(); ++i) {
            const archive::IndexEntry& e = *archive.entryAt(i);
            if (e.file == *file && e.block == *block) ++ignored;
        }
        env.err << "blockarc: " << o.file << " has no valid record for " << describeFile(*file)
                << " block " << *block;
        if (ignored > 0) env.err << " (" << ignored << " invalid record(s) for it are ignored)";
        env.err << "\n";
        return 1;
    }
    const archive::IndexEntry& e = *archive.entryAt(it->second);
    // Widened before the addition, since offset and size near 2147483647 would overflow 32 bits.
    // Ending exactly at the end is allowed: offset 100 and size 20 fit a 120-byte file.
    if (static_cast<std::int64_t>(e.offset) + e.size > archive.fileSize()) {
        env.err << "blockarc: " << describeFile(e.file) << " block " << e.block
                << " at index position " << it->second << " runs past the end of " << o.file
                << " (offset " << e.offset << ", size " << e.size << ", file length "
                << archive.fileSize() << ")\n";
        return 1;
    }

    // Stays null for standard output; the copy loop and the steps after it tell the two targets
    // apart by this.
    std::unique_ptr<OutputFile> output;
    if (o.out.empty() && env.outIsTerminal) {
        env.err << "blockarc: standard output is a terminal; the block's bytes were not written "
                   "(-o FILE writes them to a file, -o - to the terminal anyway)\n";
        return 1;
    }
    if (!o.out.empty() && o.out != "-") {
        // The block would take the place of the very archive it is read
        // from, under any spelling of its name or through a link.
        if (env.fs.sameFile(pathFromArgument(o.out), archivePath)) {
            env.err << "blockarc: " << o.out << ": is the archive the block is read from\n";
            return 1;
        }
        // From here each return before a successful commit() destroys the object, which removes
        // the temporary file and releases the lock.
        output = std::make_unique<OutputFile>(pathFromArgument(o.out), o.force, env.fs);
        if (!output->file()) {
            env.err << "blockarc: " << output->status().message() << "\n";
            return 1;
        }
    } else {
        useBinaryMode(env.out);
    }

    std::vector<char> buffer(kChunk);
    std::int64_t done = 0;
    // The last round asks only for what is left. A block of size 0 skips the loop, and an output
    // file is then committed empty.
    while (done < e.size) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::int64_t>(kChunk, e.size - done));
        const std::size_t got = archive.readAt(e.offset + done, buffer.data(), want);
        // The range was checked above, so a short count is a failed read, not the end of the
        // block.
        if (got != want) {
            env.err << "blockarc: cannot read " << o.file << "\n";
            return 1;
        }
        if (output) {
            if (!output->file()->write(buffer.data(), got)) {
                env.err << "blockarc: " << output->status().message() << "\n";
                return 1;
            }
        } else if (!env.out.write(buffer.data(), static_cast<std::streamsize>(got))) {
            env.err << "blockarc: cannot write to standard output\n";
            return 1;
        }
        done += static_cast<std::int64_t>(got);
    }
    if (output) {
        if (const archive::Status committed = output->commit(); !committed) {
            env.err << "blockarc: " << committed.message() << "\n";
            return 1;
        }
    }
    if (!output) env.out.flush();
    return 0;
}

}  // namespace

void addExtractCommand(CLI::App& app, CliEnv& env) {
    auto o = std::make_shared<ExtractOptions>();
    CLI::App* cmd = app.add_subcommand(
        "extract", "Write the bytes of one block as a client would read them: those of the "
                   "valid record at the highest index position for that file id and block");
    cmd->add_option("FILE", o->file, "The archive")->required();
    cmd->add_option("--file", o->fileId, "File id: 0-16, 30, 31 or a name such as art.mul")
        ->required()
        ->type_name("ID");
    cmd->add_option("--block", o->block, "Block number")->required()->type_name("N");
    cmd->add_option("-o,--output", o->out,
                    "Write to OUT instead of standard output (- is standard output); "
                    "written to a temporary file first, then moved into place")
        ->type_name("OUT");
    cmd->add_flag("--force", o->force, "Replace the output file if it exists");
    cmd->footer(
        "Examples:\n"
        "  blockarc extract verdata.mul --file art.mul --block 1200 -o art-1200.bin\n"
        "  blockarc extract verdata.mul --file 4 --block 1200 | xxd | head");
    // The lambda's copy of the pointer keeps the options alive after this function returns; the
    // parser fills them and calls back later. env is held by reference and must outlive app.
    cmd->callback([o, &env] { env.exitCode = runExtract(*o, env); });
}

}  // namespace blockarc
