// bench_dump: the repair tool's Dump on FILE, with no window: load, write
// the text report to REPORT. Dump works on the archive the window has
// already loaded, so only the report is timed: prints "seconds=<time>".
//
//   bench_dump FILE REPORT
#include <chrono>
#include <cstdio>
#include <optional>
#include <string_view>

#include "archive/block_archive.h"
#include "archive/sinks.h"
#include "repair/dump_report.h"

namespace {

class PrintedMessages final : public archive::MessageSink {
public:
    void showError(std::string_view text) override {
        std::fprintf(stderr, "bench_dump: %.*s\n", static_cast<int>(text.size()), text.data());
    }
    void showDone(std::string_view) override {}
};

class FixedChooser final : public repair::SavePathChooser {
public:
    explicit FixedChooser(const char* path) : path_(path) {}
    std::optional<std::filesystem::path> chooseSavePath() override { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_dump FILE REPORT\n");
        return 2;
    }
    archive::BlockArchive archive;
    if (!archive.load(argv[1]).ok()) {
        std::fprintf(stderr, "bench_dump: cannot load %s\n", argv[1]);
        return 1;
    }
    PrintedMessages messages;
    FixedChooser chooser(argv[2]);
    repair::DumpReport dump(argv[1], archive, chooser);
    const auto start = std::chrono::steady_clock::now();
    const repair::DumpReport::Result result = dump.run();
    archive::show(result.message, messages);
    const bool dumped = result.outcome == repair::DumpReport::Outcome::Dumped;
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    std::printf("seconds=%.6f\n", seconds.count());
    return dumped ? 0 : 1;
}
