// bench_repair: the repair tool's Repair on FILE, with no window: load,
// repair (FILE becomes the repaired archive, the previous one FILE.bak),
// reload. Repair works on the archive the window has already opened, so the
// first load is not timed: prints "seconds=<time of the repair>", which
// includes the reload that ends it.
//
//   bench_repair FILE
#include <chrono>
#include <cstdio>
#include <string>

#include "archive/sinks.h"
#include "archive/status.h"
#include "repair/opened_archive.h"
#include "repair/repair_operation.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_repair FILE\n");
        return 2;
    }
    repair::OpenedArchive opened;
    if (const archive::Status loaded = opened.open(argv[1]); !loaded.ok()) {
        std::fprintf(stderr, "bench_repair: %s\n", loaded.message().c_str());
        return 1;
    }
    archive::NullProgressSink progress;
    repair::RepairEvents events;
    repair::RepairOperation repair(opened, progress, events);
    const auto start = std::chrono::steady_clock::now();
    const repair::RepairResult result = repair.run();
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    std::printf("seconds=%.6f\n", seconds.count());
    if (result.outcome != repair::RepairOperation::Outcome::Repaired) {
        std::fprintf(stderr, "bench_repair: %s\n", result.status.message().c_str());
        return 1;
    }
    if (result.reloadFailed()) {
        std::fprintf(stderr, "bench_repair: %s\n", result.reload.message().c_str());
        return 1;
    }
    return 0;
}
