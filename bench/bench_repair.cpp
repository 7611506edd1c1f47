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
#include <string_view>

#include "archive/block_archive.h"
#include "archive/sinks.h"
#include "repair/repair_operation.h"

namespace {

class PrintedMessages final : public archive::MessageSink {
public:
    void showError(std::string_view text) override {
        std::fprintf(stderr, "bench_repair: %.*s\n", static_cast<int>(text.size()), text.data());
        failed = true;
    }
    void showDone(std::string_view) override {}
    bool failed = false;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_repair FILE\n");
        return 2;
    }
    const std::string path = argv[1];
    archive::BlockArchive archive;
    PrintedMessages messages;
    auto open = [&] {
        if (!archive.load(path).ok()) messages.showError("Cannot open specified verdata file!");
    };
    open();
    if (messages.failed) return 1;
    archive::NullProgressSink progress;
    repair::NullArchiveFields fields;
    repair::RepairOperation repair(path, archive, progress, messages, fields, open);
    const auto start = std::chrono::steady_clock::now();
    const auto outcome = repair.run();
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    std::printf("seconds=%.6f\n", seconds.count());
    return outcome == repair::RepairOperation::Outcome::Repaired && !messages.failed ? 0 : 1;
}
