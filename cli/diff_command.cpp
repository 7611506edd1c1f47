// blockarc diff: two archives compared as a client sees them.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "archive/block_archive.h"
#include "archive/client_view.h"
#include "archive/index_entry.h"
#include "archive/status.h"
#include "archive/validity.h"
#include "cli/author_commands.h"
#include "cli/client_view.h"
#include "cli/commands.h"

namespace blockarc {
namespace {

struct DiffOptions {
    std::string a;
    std::string b;
    bool json = false;
    // Wins over json when both are set.
    bool quiet = false;
};

// No means a differing byte was found; Yes means none was found among the bytes that both archives
// delivered.
enum class Same { Yes, No };

// Compares the bytes of two blocks of the same size through two buffers of
// kChunk bytes that the caller keeps for the whole comparison.
Same sameBytes(const archive::BlockArchive& a, const archive::IndexEntry& ea,
               const archive::BlockArchive& b, const archive::IndexEntry& eb,
               std::vector<char>& bufA, std::vector<char>& bufB) {
    // Being 64-bit, done also makes the offset sums below 64-bit. A block of size 0 skips the loop
    // and counts as equal.
    std::int64_t done = 0;
    while (done < ea.size) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::int64_t>(kChunk, ea.size - done));
        const std::size_t gotA = a.readAt(ea.offset + done, bufA.data(), want);
        const std::size_t gotB = b.readAt(eb.offset + done, bufB.data(), want);
        // A block that runs past the end of its file delivers fewer bytes:
        // the bytes both deliver are compared here, the shortfall is told
        // apart (past_end).
        const std::size_t both = std::min(gotA, gotB);
        if (!std::equal(bufA.begin(), bufA.begin() + static_cast<long>(both), bufB.begin()))
            return Same::No;
        // With want 1000, gotA 1000 and gotB 400, the first 400 bytes have matched and the
        // comparison ends here. Going on would advance done by the full want, over bytes that were
        // not compared.
        if (both < want) return Same::Yes;
        done += static_cast<std::int64_t>(want);
    }
    return Same::Yes;
}

// Loads both archives, walks their client views side by side and returns 0 for no difference, 1
// for some and 2 when an archive is refused or does not load.
int runDiff(const DiffOptions& o, CliEnv& env) {
    if (refuseStandardInput(o.a, "diff", env) || refuseStandardInput(o.b, "diff", env)) return 2;
    archive::BlockArchive a, b;
    // The pairs hold pointers, so the loop fills a and b themselves. A is loaded first, and if it
    // fails B is not opened.
    for (const auto& [archive, path] : {std::pair{&a, &o.a}, std::pair{&b, &o.b}}) {
        if (const archive::Status loaded = loadForReading(*archive, pathFromArgument(*path), env.err);
            !loaded) {
            // The message has already gone to err by now; quiet holds back only this JSON line.
            if (o.json && !o.quiet) printJsonLine(env.out, notLoadedJson(*path, loaded));
            return 2;
        }
    }
    const std::int64_t lengthA = trueFileSize(a);
    const std::int64_t lengthB = trueFileSize(b);
    const auto viewA = archive::clientView(a);
    const auto viewB = archive::clientView(b);

    std::vector<char> bufA(kChunk), bufB(kChunk);
    Json onlyA = Json::array(), onlyB = Json::array(), changed = Json::array();
    // Filled in every output mode, because whether it is empty decides the exit status.
    std::vector<std::string> lines;
    std::int64_t same = 0;
    auto where = [](const archive::BlockId& id) {
        return describeFile(id.first) + " block " + std::to_string(id.second);
    };
    auto idJson = [](const archive::BlockId& id) {
        return Json{{"file_id", id.first}, {"file_name", nameJson(id.first)}, {"block", id.second}};
    };

    auto ia = viewA.begin();
    auto ib = viewB.begin();
    // A merge of two views that must both be in ascending BlockId order. If A has (4, 10) and (4,
    // 12) and B has (4, 12) and (30, 5), the steps are: only in A, compare, only in B.
    while (ia != viewA.end() || ib != viewB.end()) {
        // The end tests come before the key comparison so that an iterator at its end is not
        // dereferenced. If ib is at its end, the loop condition guarantees that ia is not.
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
        // Both keys are equal here. Each view gives an index position in its own archive, and the
        // two positions may differ without counting as a change.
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
        // Each record is tested against the length of its own archive, and only a disagreement
        // between the two is reported.
        const bool pastEndA = archive::runsPastEnd(ea, lengthA);
        const bool pastEndB = archive::runsPastEnd(eb, lengthB);
        if (pastEndA != pastEndB) {
            what.push_back(pastEndA ? "runs past the end of A" : "runs past the end of B");
            differs.push_back("past_end");
        }
        // sameBytes takes its length from ea alone, so the size test must stay in front. Blocks of
        // different size are reported by size, without a byte comparison.
        if (ea.size == eb.size && sameBytes(a, ea, b, eb, bufA, bufB) == Same::No) {
            what.push_back("bytes");
            differs.push_back("bytes");
        }
        if (what.empty()) {
            ++same;
        } else {
            // what has at least one item here, so what[0] exists. A line may read "changed:
            // art.mul (4) block 1200: size 10 -> 12, extra 0 -> 3".
            std::string line = "changed:   " + where(ia->first) + ": " + what[0];
            for (std::size_t i = 1; i < what.size(); ++i) line += ", " + what[i];
            lines.push_back(line);
            Json entry = idJson(ia->first);
            // Size and extra are given as [A, B] pairs even when equal; differs tells which tests
            // failed.
            entry["size"] = {ea.size, eb.size};
            entry["extra"] = {ea.extra, eb.extra};
            entry["differs"] = differs;
            changed.push_back(entry);
        }
        ++ia;
        ++ib;
    }

    const bool differ = !lines.empty();
    if (o.quiet) return differ ? 1 : 0;
    if (o.json) {
        Json doc{{"format_version", kJsonFormatVersion},
                 {"archive_a", o.a},
                 {"archive_b", o.b},
                 {"loaded", true},
                 {"only_in_a", onlyA},
                 {"only_in_b", onlyB},
                 {"changed", changed},
                 {"same", same}};
        printJsonLine(env.out, doc);
    } else {
        for (const auto& line : lines) env.out << line << "\n";
    }
    env.out.flush();
    return differ ? 1 : 0;
}

}  // namespace

void addDiffCommand(CLI::App& app, CliEnv& env) {
    // The callback runs during parsing, after this function has returned, so it shares ownership
    // of the options. env is held by reference and must outlive app.
    auto o = std::make_shared<DiffOptions>();
    CLI::App* cmd = app.add_subcommand(
        "diff", "Compare two archives as a client sees them (the valid record at the highest "
                "index position of each file id and block): blocks only one has, and blocks "
                "whose size, extra or bytes differ. Exit 0: same, 1: different, 2: error");
    cmd->add_option("A", o->a, "The first archive")->required();
    cmd->add_option("B", o->b, "The second archive")->required();
    cmd->add_flag("--json", o->json, "Print one JSON object, on one line");
    cmd->add_flag("-q,--quiet", o->quiet,
                  "Print nothing; only the exit status tells whether they differ");
    cmd->footer(
        "Examples:\n"
        "  blockarc diff verdata.mul.bak verdata.mul\n"
        "  blockarc diff old/patchdata.mul patchdata.mul --json\n"
        "  blockarc diff -q verdata.mul.bak verdata.mul || echo changed");
    cmd->callback([o, &env] { env.exitCode = runDiff(*o, env); });
}

}  // namespace blockarc
