// bench_rebuild: rebuilds an archive from its valid records, as the repair
// does: load, key every valid record, write the rebuilt archive.
//
//   bench_rebuild IN OUT [--phases]
//
// With --phases, prints the time of each phase to stderr.
#include <chrono>
#include <cstdio>
#include <cstring>

#include "archive/archive_writer.h"
#include "archive/block_archive.h"
#include "archive/file_system.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_rebuild IN OUT [--phases]\n");
        return 2;
    }
    // Only the third argument is looked at, so the option has to follow both file names.
    const bool phases = argc > 3 && std::strcmp(argv[3], "--phases") == 0;
    using Clock = std::chrono::steady_clock;
    auto last = Clock::now();
    // Each call measures from the previous one, so the phases adjoin: with calls 1.0 s and 1.5 s
    // after the start, the second prints 0.500. The time spent printing a line falls into the
    // phase after it, since last takes the moment read before the print.
    auto phase = [&](const char* name) {
        const auto now = Clock::now();
        if (phases)
            std::fprintf(stderr, "%-6s %8.3f s\n", name,
                         std::chrono::duration<double>(now - last).count());
        last = now;
    };

    archive::BlockArchive source;
    if (!source.load(argv[1]).ok()) {
        std::fprintf(stderr, "bench_rebuild: cannot load %s\n", argv[1]);
        return 1;
    }
    phase("load");

    archive::BuildOrder order;
    order.reserve(static_cast<std::size_t>(source.recordCount()));
    const std::int64_t length = source.fileSize();
    for (std::int32_t i = 0; i < source.recordCount(); ++i) {
        // A record skipped here gets no key, so it is missing from the rebuilt archive and from
        // the block count printed at the end.
        if (!source.isValidEntry(i, length)) continue;
        const archive::IndexEntry& e = *source.entryAt(i);
        order.insert(archive::SortKey::plain(e.file, e.block, i));
    }
    const std::size_t keys = order.size();
    phase("key");

    auto out = archive::FileSystem::system().createForWrite(argv[2]).file;
    if (!out) {
        std::fprintf(stderr, "bench_rebuild: cannot create %s\n", argv[2]);
        return 1;
    }
    archive::NullProgressSink progress;
    const archive::WriteResult r = archive::ArchiveWriter::write(*out, order, archive::BlockSource(source), progress);
    phase("write");
    // Closed even when the write failed, and before either result is judged. If both failed, the
    // writer's own error is the one printed.
    const bool closed = out->close().ok();
    phase("close");
    if (!r.ok || !closed) {
        std::fprintf(stderr, "bench_rebuild: writing %s failed: %s\n", argv[2],
                     r.ok ? "close failed" : r.error.c_str());
        return 1;
    }
    if (phases) std::fprintf(stderr, "%zu blocks, %d short\n", keys, r.shortBlocks);
    return 0;
}
