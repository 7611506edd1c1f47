// blockarc create: a new archive from block files named in manifests and
// laid out in folders.
#include <CLI/CLI.hpp>

#include <cstdint>
#include <algorithm>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive_writer.h"
#include "archive/file_system.h"
#include "archive/index_entry.h"
#include "archive/sinks.h"
#include "archive/status.h"
#include "cli/author_commands.h"
#include "cli/block_manifest.h"
#include "cli/client_view.h"
#include "cli/commands.h"
#include "cli/output_file.h"

namespace blockarc {
namespace {

struct CreateOptions {
    std::string out;
    std::vector<std::string> manifests;
    std::vector<std::string> folders;
    bool force = false;
    ShowOptions show;
};

// The block files of a create, read one after the other for the archive
// writer, through the file layer (regular files only). A file that cannot be
// opened, fails to read or no longer holds the size it had when it was
// listed stops the write; error() then names it and its origin, as the
// manifest's own errors do. No read asks for more than one byte past that
// size, so a file that grows meanwhile is never read to its end.
class BlockFiles final : public archive::BlockFeed {
public:
    BlockFiles(const std::vector<BlockSpec>& blocks, archive::FileSystem& fs)
        : blocks_(blocks), fs_(fs) {}

    std::int64_t read(std::size_t k, void* buffer, std::size_t count) override {
        const BlockSpec& b = blocks_[k];
        if (k != current_ || !file_) {
            file_.reset();
            current_ = k;
            delivered_ = 0;
            archive::OpenResult opened = fs_.openRead(b.path);
            if (!opened.file) {
                error_ = b.origin + ": cannot open " + displayPath(b.path) + " (" +
                         opened.status.reason() + ")";
                return -1;
            }
            file_ = std::move(opened.file);
        }
        if (count == 0) return 0;
        const std::uintmax_t left = b.size - std::min(delivered_, b.size);
        const std::size_t want = static_cast<std::size_t>(
            std::min<std::uintmax_t>(count, left + 1));
        const archive::ReadResult got =
            file_->readAt(static_cast<std::int64_t>(delivered_), buffer, want);
        delivered_ += got.bytes;
        // Shorter or longer than when it was listed: it changed meanwhile.
        if (got.error != 0 || delivered_ > b.size || (got.bytes == 0 && delivered_ < b.size)) {
            error_ = b.origin + ": " + displayPath(b.path) + " changed or could not be read " +
                     "while the archive was written";
            return -1;
        }
        return static_cast<std::int64_t>(got.bytes);
    }

    // Empty unless a block file failed.
    const std::string& error() const { return error_; }

private:
    const std::vector<BlockSpec>& blocks_;
    archive::FileSystem& fs_;
    std::unique_ptr<archive::ReadableFile> file_;
    std::size_t current_ = 0;
    std::uintmax_t delivered_ = 0;
    std::string error_;
};

std::vector<archive::IndexEntry> recordsOf(const std::vector<BlockSpec>& blocks) {
    std::vector<archive::IndexEntry> records;
    records.reserve(blocks.size());
    // A block file is never longer than an archive (BlockSet refuses it),
    // so its size fits the record.
    for (const BlockSpec& b : blocks)
        records.push_back({b.file, b.block, 0, static_cast<std::int32_t>(b.size), b.extra});
    return records;
}

int runCreate(const CreateOptions& o, CliEnv& env) {
    if (o.manifests.empty() && o.folders.empty()) {
        env.err << "blockarc: create needs --from MANIFEST and/or --dir FOLDER\n";
        return 2;
    }
    if (o.out == "-" && env.outIsTerminal && !o.force) {
        env.err << "blockarc: -: standard output is a terminal; the archive was not written "
                   "(--force writes it there anyway)\n";
        return 1;
    }
    BlockSet set(env.fs);
    archive::Status added;
    for (const auto& m : o.manifests) {
        if (m == "-") {
            // Paths in a manifest on standard input are relative to the
            // current directory.
            useBinaryInput();
            added = set.addManifest(std::cin, "standard input", {});
        } else {
            added = set.addManifest(pathFromArgument(m));
        }
        if (!added) break;
    }
    for (const auto& f : o.folders) {
        if (!added) break;
        added = set.addFolder(pathFromArgument(f));
    }
    if (!added) {
        env.err << "blockarc: " << added.message() << "\n";
        return 1;
    }
    const std::vector<BlockSpec> blocks = set.ordered();

    const std::vector<archive::IndexEntry> records = recordsOf(blocks);
    BlockFiles files(blocks, env.fs);
    archive::NullProgressSink noProgress;

    if (o.out == "-") {
        StandardOutputFile out(env.out);
        const archive::WriteResult written =
            archive::ArchiveWriter::writeBlocks(out, records, files, noProgress);
        if (!written.ok || !out.close()) {
            const bool outputFailed = written.ok || !env.out;
            env.err << "blockarc: -: "
                    << (!files.error().empty() ? files.error()
                        : outputFailed        ? std::string("cannot write to standard output")
                                              : written.error)
                    << '\n';
            return 1;
        }
        return 0;
    }
    OutputFile output(pathFromArgument(o.out), o.force, env.fs);
    if (!output.file()) {
        env.err << "blockarc: " << output.status().message() << "\n";
        return 1;
    }
    const archive::WriteResult written =
        archive::ArchiveWriter::writeBlocks(*output.file(), records, files, noProgress);
    if (!written.ok) {
        if (!files.error().empty())
            env.err << "blockarc: " << files.error() << "; " << o.out << " was not written\n";
        else if (!output.status().ok())
            env.err << "blockarc: " << output.status().message() << "\n";
        else  // the writer's own refusal: the archive would not fit 32-bit offsets
            env.err << "blockarc: " << displayPath(pathFromArgument(o.out)) << ": " << written.error
                    << "\n";
        return 1;
    }
    if (const archive::Status committed = output.commit(); !committed) {
        env.err << "blockarc: " << committed.message() << "\n";
        return 1;
    }
    std::uintmax_t bytes = archive::kHeaderSize + archive::kEntrySize * blocks.size();
    for (const auto& b : blocks) bytes += b.size;
    if (!o.show.quiet)
        env.out << "wrote " << o.out << ": " << blocks.size()
                << (blocks.size() == 1 ? " block, " : " blocks, ") << bytes << " bytes\n";
    return 0;
}

}  // namespace

void addCreateCommand(CLI::App& app, CliEnv& env) {
    auto o = std::make_shared<CreateOptions>();
    CLI::App* cmd = app.add_subcommand(
        "create", "Build a new archive (e.g. a patchdata.mul) from block files listed in a "
                  "manifest and/or laid out in a folder, in file-and-block order");
    cmd->add_option("OUT", o->out, "The archive to write (- for standard output)")->required();
    cmd->add_option("--from", o->manifests,
                    "A manifest, - for standard input (may be given more than once)")
        ->allow_extra_args(false)
        ->type_name("MANIFEST");
    cmd->add_option("--dir", o->folders,
                    "A folder of <file id>/<block>.bin files (may be given more than once)")
        ->allow_extra_args(false)
        ->type_name("FOLDER");
    addQuietOption(*cmd, o->show);
    cmd->add_flag("--force", o->force,
                  "Replace OUT if it exists (the old file is kept until the new one is "
                  "complete); with OUT -, write to standard output even when it is a "
                  "terminal");
    cmd->footer(
        "Manifest: one block per line, FILE BLOCK PATH [EXTRA]; FILE is 0-16, 30, 31\n"
        "or a data-file name; PATH is relative to the manifest (in \"quotes\" if it\n"
        "holds blanks); EXTRA is a signed 32-bit number or 0x and up to 8 hex digits\n"
        "(default 0); '#' starts a comment. Folder: FOLDER/<file>/<block>.bin, with an\n"
        "optional <block>.extra text file holding the extra value. Each (file, block)\n"
        "may be given once.\n"
        "\n"
        "Examples:\n"
        "  blockarc create patchdata.mul --from blocks.txt\n"
        "      with blocks.txt:   # file  block  path           extra\n"
        "                         art.mul 1200   art/1200.bin\n"
        "                         30      512    tiledata.bin   0x10\n"
        "  blockarc create patchdata.mul --dir blocks --force\n"
        "      with blocks/4/1200.bin, blocks/4/1200.extra, blocks/30/512.bin");
    cmd->callback([o, &env] { env.exitCode = runCreate(*o, env); });
}

}  // namespace blockarc
