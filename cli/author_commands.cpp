// blockarc list, extract, create and diff: the commands for people who make
// and ship patch archives.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "archive/block_archive.h"
#include "archive/file_id_table.h"
#include "archive/index_entry.h"
#include "cli/block_manifest.h"
#include "cli/client_view.h"
#include "cli/commands.h"
#include "cli/output_file.h"

namespace blockarc {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr std::size_t kChunk = 64 * 1024;

Json nameJson(std::int32_t file) {
    const char* name = archive::fileIdName(file);
    return name ? Json(name) : Json(nullptr);
}

// ---- list -------------------------------------------------------------------

struct ListOptions {
    std::string file;
    bool json = false;
    bool invalidOnly = false;
};

int runList(const ListOptions& o, CliEnv& env) {
    archive::BlockArchive archive;
    if (!loadForReading(archive, pathFromArgument(o.file), env.err)) return 1;
    const std::int64_t length = archive.fileSize();

    if (o.json) {
        env.out << "[";
        bool first = true;
        for (std::int32_t i = 0; i < archive.recordCount(); ++i) {
            const bool valid = archive.isValidEntry(i, length);
            if (o.invalidOnly && valid) continue;
            const archive::IndexEntry& e = *archive.entryAt(i);
            Json record{{"position", i},  {"file", e.file}, {"name", nameJson(e.file)},
                        {"block", e.block}, {"offset", e.offset}, {"size", e.size},
                        {"extra", e.extra}, {"valid", valid}};
            env.out << (first ? "\n" : ",\n") << record.dump();
            first = false;
        }
        env.out << (first ? "]\n" : "\n]\n");
        return 0;
    }

    char line[160];
    std::snprintf(line, sizeof line, "%10s %5s %-13s %10s %11s %11s %11s  %s\n", "POSITION",
                  "FILE", "NAME", "BLOCK", "OFFSET", "SIZE", "EXTRA", "VALID");
    env.out << line;
    for (std::int32_t i = 0; i < archive.recordCount(); ++i) {
        const bool valid = archive.isValidEntry(i, length);
        if (o.invalidOnly && valid) continue;
        const archive::IndexEntry& e = *archive.entryAt(i);
        const char* name = archive::fileIdName(e.file);
        std::snprintf(line, sizeof line, "%10d %5d %-13s %10d %11d %11d %11d  %s\n", i, e.file,
                      name ? name : "-", e.block, e.offset, e.size, e.extra,
                      valid ? "valid" : "invalid");
        env.out << line;
    }
    return 0;
}

// ---- extract ----------------------------------------------------------------

struct ExtractOptions {
    std::string file;
    std::string fileId;
    std::int64_t block = -1;
    std::string out;
    bool force = false;
};

int runExtract(const ExtractOptions& o, CliEnv& env) {
    const auto file = parseFileId(o.fileId);
    if (!file) {
        env.err << "blockarc: unknown file id '" << o.fileId
                << "' (expected 0-16, 30, 31 or a data-file name such as art.mul)\n";
        return 2;
    }
    archive::BlockArchive archive;
    if (!loadForReading(archive, pathFromArgument(o.file), env.err)) return 1;

    const auto view = clientView(archive);
    const bool inRange = o.block >= 0 && o.block <= INT32_MAX;
    const auto it =
        inRange ? view.find({*file, static_cast<std::int32_t>(o.block)}) : view.end();
    if (it == view.end()) {
        int ignored = 0;
        for (std::int32_t i = 0; i < archive.recordCount(); ++i) {
            const archive::IndexEntry& e = *archive.entryAt(i);
            if (e.file == *file && e.block == o.block) ++ignored;
        }
        env.err << "blockarc: " << o.file << " has no valid record for " << describeFile(*file)
                << " block " << o.block;
        if (ignored > 0) env.err << " (" << ignored << " invalid record(s) for it are ignored)";
        env.err << "\n";
        return 1;
    }
    const archive::IndexEntry& e = *archive.entryAt(it->second);
    if (static_cast<std::int64_t>(e.offset) + e.size > archive.fileSize()) {
        env.err << "blockarc: " << describeFile(e.file) << " block " << e.block
                << " at index position " << it->second << " runs past the end of " << o.file
                << " (offset " << e.offset << ", size " << e.size << ", file length "
                << archive.fileSize() << ")\n";
        return 1;
    }

    std::unique_ptr<OutputFile> output;
    if (!o.out.empty()) {
        output = std::make_unique<OutputFile>(pathFromArgument(o.out), o.force);
        if (!output->file()) {
            env.err << "blockarc: " << output->error() << "\n";
            return 1;
        }
    } else {
        useBinaryMode(env.out);
    }

    std::vector<char> buffer(kChunk);
    std::int64_t done = 0;
    while (done < e.size) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::int64_t>(kChunk, e.size - done));
        const std::size_t got = archive.readAt(e.offset + done, buffer.data(), want);
        if (got != want) {
            env.err << "blockarc: cannot read " << o.file << "\n";
            return 1;
        }
        if (output) {
            if (!output->file()->write(buffer.data(), got)) {
                env.err << "blockarc: cannot write " << o.out << "\n";
                return 1;
            }
        } else if (!env.out.write(buffer.data(), static_cast<std::streamsize>(got))) {
            env.err << "blockarc: cannot write to standard output\n";
            return 1;
        }
        done += static_cast<std::int64_t>(got);
    }
    if (output && !output->commit()) {
        env.err << "blockarc: " << output->error() << "\n";
        return 1;
    }
    if (!output) env.out.flush();
    return 0;
}

// ---- create -----------------------------------------------------------------

struct CreateOptions {
    std::string out;
    std::vector<std::string> manifests;
    std::vector<std::string> folders;
    bool force = false;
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
    for (const auto& m : o.manifests) ok = ok && set.addManifest(pathFromArgument(m));
    for (const auto& f : o.folders) ok = ok && set.addFolder(pathFromArgument(f));
    if (!ok) {
        env.err << "blockarc: " << set.error() << "\n";
        return 1;
    }
    const std::vector<BlockSpec> blocks = set.ordered();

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
    env.out << "wrote " << o.out << ": " << blocks.size() << " block(s), " << bytes
            << " bytes\n";
    return 0;
}

// ---- diff -------------------------------------------------------------------

struct DiffOptions {
    std::string a;
    std::string b;
    bool json = false;
};

enum class Same { Yes, No };

// Compares the bytes of two blocks of the same size through two buffers of
// kChunk bytes that the caller keeps for the whole comparison.
Same sameBytes(const archive::BlockArchive& a, const archive::IndexEntry& ea,
               const archive::BlockArchive& b, const archive::IndexEntry& eb,
               std::vector<char>& bufA, std::vector<char>& bufB) {
    std::int64_t done = 0;
    while (done < ea.size) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::int64_t>(kChunk, ea.size - done));
        const std::size_t gotA = a.readAt(ea.offset + done, bufA.data(), want);
        const std::size_t gotB = b.readAt(eb.offset + done, bufB.data(), want);
        // A block that runs past the end of its file delivers fewer bytes:
        // compare what a reader actually gets.
        if (gotA != gotB || !std::equal(bufA.begin(), bufA.begin() + static_cast<long>(gotA),
                                        bufB.begin()))
            return Same::No;
        if (gotA < want) return Same::Yes;
        done += static_cast<std::int64_t>(want);
    }
    return Same::Yes;
}

int runDiff(const DiffOptions& o, CliEnv& env) {
    archive::BlockArchive a, b;
    if (!loadForReading(a, pathFromArgument(o.a), env.err)) return 2;
    if (!loadForReading(b, pathFromArgument(o.b), env.err)) return 2;
    const auto viewA = clientView(a);
    const auto viewB = clientView(b);

    std::vector<char> bufA(kChunk), bufB(kChunk);
    Json onlyA = Json::array(), onlyB = Json::array(), changed = Json::array();
    std::vector<std::string> lines;
    std::int64_t same = 0;
    auto where = [](const BlockId& id) {
        return describeFile(id.first) + " block " + std::to_string(id.second);
    };
    auto idJson = [](const BlockId& id) {
        return Json{{"file", id.first}, {"name", nameJson(id.first)}, {"block", id.second}};
    };

    auto ia = viewA.begin();
    auto ib = viewB.begin();
    while (ia != viewA.end() || ib != viewB.end()) {
        if (ib == viewB.end() || (ia != viewA.end() && ia->first < ib->first)) {
            lines.push_back("only in A: " + where(ia->first));
            onlyA.push_back(idJson(ia->first));
            ++ia;
            continue;
        }
        if (ia == viewA.end() || ib->first < ia->first) {
            lines.push_back("only in B: " + where(ib->first));
            onlyB.push_back(idJson(ib->first));
            ++ib;
            continue;
        }
        const archive::IndexEntry& ea = *a.entryAt(ia->second);
        const archive::IndexEntry& eb = *b.entryAt(ib->second);
        std::vector<std::string> what;
        Json differs = Json::array();
        if (ea.size != eb.size) {
            what.push_back("size " + std::to_string(ea.size) + " -> " + std::to_string(eb.size));
            differs.push_back("size");
        }
        if (ea.extra != eb.extra) {
            what.push_back("extra " + std::to_string(ea.extra) + " -> " +
                           std::to_string(eb.extra));
            differs.push_back("extra");
        }
        if (ea.size == eb.size && sameBytes(a, ea, b, eb, bufA, bufB) == Same::No) {
            what.push_back("bytes");
            differs.push_back("bytes");
        }
        if (what.empty()) {
            ++same;
        } else {
            std::string line = "changed:   " + where(ia->first) + ": " + what[0];
            for (std::size_t i = 1; i < what.size(); ++i) line += ", " + what[i];
            lines.push_back(line);
            Json entry = idJson(ia->first);
            entry["size"] = {ea.size, eb.size};
            entry["extra"] = {ea.extra, eb.extra};
            entry["differs"] = differs;
            changed.push_back(entry);
        }
        ++ia;
        ++ib;
    }

    const bool differ = !lines.empty();
    if (o.json) {
        Json doc{{"a", o.a},          {"b", o.b},         {"onlyInA", onlyA},
                 {"onlyInB", onlyB}, {"changed", changed}, {"same", same}};
        // Paths that are not UTF-8 are shown with replacement characters,
        // as info --json does, rather than aborting the program.
        env.out << doc.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
    } else {
        for (const auto& line : lines) env.out << line << "\n";
    }
    env.out.flush();
    return differ ? 1 : 0;
}

}  // namespace

void addAuthorCommands(CLI::App& app, CliEnv& env) {
    {
        auto o = std::make_shared<ListOptions>();
        CLI::App* cmd = app.add_subcommand(
            "list", "List the index records of an archive: position, file id and name, block, "
                    "offset, size, extra, and whether a client would use the record (valid)");
        cmd->add_option("FILE", o->file, "The archive")->required();
        cmd->add_flag("--json", o->json, "Print a JSON array, one object per record");
        cmd->add_flag("--invalid", o->invalidOnly, "List only the invalid records");
        cmd->footer(
            "Examples:\n"
            "  blockarc list verdata.mul\n"
            "  blockarc list verdata.mul --invalid\n"
            "  blockarc list patchdata.mul --json | jq '.[] | select(.file == 4)'");
        cmd->callback([o, &env] { env.exitCode = runList(*o, env); });
    }
    {
        auto o = std::make_shared<ExtractOptions>();
        CLI::App* cmd = app.add_subcommand(
            "extract", "Write the bytes of one block as a client would read them: those of the "
                       "valid record at the highest index position for that file id and block");
        cmd->add_option("FILE", o->file, "The archive")->required();
        cmd->add_option("--file", o->fileId, "File id: 0-16, 30, 31 or a name such as art.mul")
            ->required();
        cmd->add_option("--block", o->block, "Block number")->required();
        cmd->add_option("-o,--output", o->out,
                        "Write to this file instead of standard output (written to a "
                        "temporary file first, then moved into place)");
        cmd->add_flag("--force", o->force, "Replace the output file if it exists");
        cmd->footer(
            "Examples:\n"
            "  blockarc extract verdata.mul --file art.mul --block 1200 -o art-1200.bin\n"
            "  blockarc extract verdata.mul --file 4 --block 1200 | xxd | head");
        cmd->callback([o, &env] { env.exitCode = runExtract(*o, env); });
    }
    {
        auto o = std::make_shared<CreateOptions>();
        CLI::App* cmd = app.add_subcommand(
            "create", "Build a new archive (e.g. a patchdata.mul) from block files listed in a "
                      "manifest and/or laid out in a folder, in file-and-block order");
        cmd->add_option("OUT", o->out, "The archive to write")->required();
        cmd->add_option("--from", o->manifests, "A manifest (may be given more than once)")
            ->allow_extra_args(false);
        cmd->add_option("--dir", o->folders,
                        "A folder of <file id>/<block>.bin files (may be given more than once)")
            ->allow_extra_args(false);
        cmd->add_flag("--force", o->force,
                      "Replace OUT if it exists (the old file is kept until the new one is "
                      "complete)");
        cmd->footer(
            "Manifest: one block per line, FILE BLOCK PATH [EXTRA]; FILE is 0-16, 30, 31 or a\n"
            "data-file name; PATH is relative to the manifest (in \"quotes\" if it holds blanks);\n"
            "EXTRA is a signed 32-bit number or 0x and up to 8 hex digits (default 0); '#' starts\n"
            "a comment. Folder: FOLDER/<file>/<block>.bin, with an optional <block>.extra text\n"
            "file holding the extra value. Each (file, block) may be given once.\n"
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
    {
        auto o = std::make_shared<DiffOptions>();
        CLI::App* cmd = app.add_subcommand(
            "diff", "Compare two archives as a client sees them (the valid record at the highest "
                    "index position of each file id and block): blocks only one has, and blocks "
                    "whose size, extra or bytes differ. Exit 0: same, 1: different, 2: error");
        cmd->add_option("A", o->a, "The first archive")->required();
        cmd->add_option("B", o->b, "The second archive")->required();
        cmd->add_flag("--json", o->json, "Print one JSON object");
        cmd->footer(
            "Examples:\n"
            "  blockarc diff verdata.mul.bak verdata.mul\n"
            "  blockarc diff old/patchdata.mul patchdata.mul --json");
        cmd->callback([o, &env] { env.exitCode = runDiff(*o, env); });
    }
}

}  // namespace blockarc
