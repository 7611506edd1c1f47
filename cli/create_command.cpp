// blockarc create: a new archive from block files named in manifests and
// laid out in folders.
#include <CLI/CLI.hpp>

#include <cstdint>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "archive/index_entry.h"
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

// Writes count, index and blocks of an archive holding blocks in order.
bool writeArchive(archive::WritableFile& out, const std::vector<BlockSpec>& blocks,
                  std::string& error) {
    const std::int64_t dataStart =
        static_cast<std::int64_t>(archive::kHeaderSize + archive::kEntrySize * blocks.size());
    std::int64_t total = dataStart;
    for (const auto& b : blocks) total += static_cast<std::int64_t>(b.size);
    if (total > archive::kMaxArchiveSize) {
        error = "the archive would be " + std::to_string(total) + " bytes, more than the " +
                std::to_string(archive::kMaxArchiveSize) + " an archive can address";
        return false;
    }

    std::vector<unsigned char> head(static_cast<std::size_t>(dataStart));
    archive::encodeInt32(head.data(), static_cast<std::int32_t>(blocks.size()));
    std::int64_t offset = dataStart;
    for (std::size_t k = 0; k < blocks.size(); ++k) {
        const auto& b = blocks[k];
        archive::encodeEntry(head.data() + archive::kHeaderSize + archive::kEntrySize * k,
                             {b.file, b.block, static_cast<std::int32_t>(offset),
                              static_cast<std::int32_t>(b.size), b.extra});
        offset += static_cast<std::int64_t>(b.size);
    }
    if (!out.write(head.data(), head.size())) {
        error = "cannot write the output (disk full?)";
        return false;
    }

    std::vector<char> buffer(kChunk);
    for (const auto& b : blocks) {
        std::ifstream in(b.path, std::ios::binary);
        if (!in) {
            error = b.origin + ": cannot open " + displayPath(b.path);
            return false;
        }
        std::uintmax_t copied = 0;
        while (in) {
            in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            const auto got = static_cast<std::size_t>(in.gcount());
            if (got == 0) break;
            copied += got;
            if (copied > b.size) break;
            if (!out.write(buffer.data(), got)) {
                error = "cannot write the output (disk full?)";
                return false;
            }
        }
        if (in.bad() || copied != b.size) {
            error = b.origin + ": " + displayPath(b.path) + " changed or could not be read " +
                    "while the archive was written";
            return false;
        }
    }
    return true;
}

int runCreate(const CreateOptions& o, CliEnv& env) {
    if (o.manifests.empty() && o.folders.empty()) {
        env.err << "blockarc: create needs --from MANIFEST and/or --dir FOLDER\n";
        return 2;
    }
    BlockSet set;
    bool ok = true;
    for (const auto& m : o.manifests) {
        if (m == "-") {
            // Paths in a manifest on standard input are relative to the
            // current directory.
            useBinaryInput();
            ok = ok && set.addManifest(std::cin, "standard input", {});
        } else {
            ok = ok && set.addManifest(pathFromArgument(m));
        }
    }
    for (const auto& f : o.folders) ok = ok && set.addFolder(pathFromArgument(f));
    if (!ok) {
        env.err << "blockarc: " << set.error() << "\n";
        return 1;
    }
    const std::vector<BlockSpec> blocks = set.ordered();

    if (o.out == "-") {
        StandardOutputFile out(env.out);
        std::string error;
        if (!writeArchive(out, blocks, error) || !out.close()) {
            env.err << "blockarc: -: " << (error.empty() ? "cannot write to standard output" : error)
                    << '\n';
            return 1;
        }
        return 0;
    }
    OutputFile output(pathFromArgument(o.out), o.force);
    if (!output.file()) {
        env.err << "blockarc: " << output.error() << "\n";
        return 1;
    }
    std::string error;
    if (!writeArchive(*output.file(), blocks, error)) {
        env.err << "blockarc: " << error << "; " << o.out << " was not written\n";
        return 1;
    }
    if (!output.commit()) {
        env.err << "blockarc: " << output.error() << "\n";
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
        ->type_name("MANIFEST")
        ->check(notAnOption);
    cmd->add_option("--dir", o->folders,
                    "A folder of <file id>/<block>.bin files (may be given more than once)")
        ->allow_extra_args(false)
        ->type_name("FOLDER")
        ->check(notAnOption);
    addQuietOption(*cmd, o->show);
    cmd->add_flag("--force", o->force,
                  "Replace OUT if it exists (the old file is kept until the new one is "
                  "complete)");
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
