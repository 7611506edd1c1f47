// bench_repair: the repair tool's Repair on FILE, with no window: load,
// repair (FILE becomes the repaired archive, the previous one FILE.bak),
// reload. Repair works on the archive the window has already opened, so the
// first load is not timed: prints "seconds=<time of the repair>", which
// includes the reload that ends it, then the wall and processor time (every
// thread's) of each stage, "[stage wall/cpu]"; the last stage, "Idle",
// holds the swap and the reload.
//
//   bench_repair FILE
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "archive/sinks.h"
#include "archive/status.h"
#include "repair/opened_archive.h"
#include "repair/repair_operation.h"

namespace {

// Processor time of the whole process, every thread's, in seconds (or 0
// where the platform has no such clock).
double processSeconds() {
#if defined(CLOCK_PROCESS_CPUTIME_ID)
    timespec t{};
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t) == 0)
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
#endif
    return 0;
}

// Notes when each stage starts, to print where the time went.
class StageClock final : public archive::ProgressSink {
public:
    struct Mark {
        std::string stage;
        std::chrono::steady_clock::time_point wall;
        double cpu;
    };
    void setStatusText(std::string_view text) override {
        marks.push_back({std::string(text), std::chrono::steady_clock::now(), processSeconds()});
    }
    void setRange(std::int32_t) override {}
    void setPosition(std::int32_t) override {}
    std::vector<Mark> marks;
};

}  // namespace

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
    StageClock progress;
    repair::RepairEvents events;
    repair::RepairOperation repair(opened, progress, events);
    const auto start = std::chrono::steady_clock::now();
    const repair::RepairResult result = repair.run();
    const auto end = std::chrono::steady_clock::now();
    const double endCpu = processSeconds();
    const std::chrono::duration<double> seconds = end - start;
    std::printf("seconds=%.6f", seconds.count());
    for (std::size_t i = 0; i < progress.marks.size(); ++i) {
        const bool last = i + 1 == progress.marks.size();
        const std::chrono::duration<double> wall = (last ? end : progress.marks[i + 1].wall) - progress.marks[i].wall;
        const double cpu = (last ? endCpu : progress.marks[i + 1].cpu) - progress.marks[i].cpu;
        std::printf(" [%s %.3f/%.3f]", progress.marks[i].stage.c_str(), wall.count(), cpu);
    }
    std::printf("\n");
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
