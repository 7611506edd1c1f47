// What the safety tests share: stand-ins for the two windows around their
// archives, running the repair and the merge the way the programs do.
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "archive/block_archive.h"
#include "archive/file_system.h"
#include "merge/game_folder.h"
#include "merge/merge_operation.h"
#include "repair/repair_operation.h"
#include "tests/repair/repair_test_support.h"
#include "tests/support/test_support.h"

namespace safety {

using testing_support::Bytes;

// The repair tool's window around its opened archive (see
// tests/repair/repair_test_support.h).
using RepairWindow = repair_test::FakeWindow;

// The patcher's window in a game folder: the session loaded as its
// initialisation loads it, and a Patch press that shows the merge's message
// and ends the window when the merge says its work is done.
struct PatcherWindow {
    explicit PatcherWindow(std::filesystem::path folder)
        : archives(std::move(folder)), existing(archives.existing()), patch(archives.patch()) {
        (void)archives.load();
        hasVerdata = archives.hasVerdata();
    }
    merge::MergeOperation::Outcome patchPressed(archive::FileSystem& fs = archive::FileSystem::system()) {
        const merge::MergeOperation::Result result = merge::MergeOperation(archives, progress, fs).run();
        merge::show(result.message, messages);
        if (result.windowDone) ended = true;
        return result.outcome;
    }

    merge::GameArchives archives;
    archive::BlockArchive& existing;
    archive::BlockArchive& patch;
    bool hasVerdata = false;  // as the window opened
    bool ended = false;
    testing_support::RecordingProgress progress;
    testing_support::RecordingMessages messages;
};

// A whole file in one read (the tests compare files of megabytes, many
// times over); empty when it is missing.
inline Bytes readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    Bytes bytes(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// The records a loaded archive holds, as its file has them.
inline std::vector<archive::IndexEntry> recordsIn(const archive::BlockArchive& a) {
    return std::vector<archive::IndexEntry>(a.index(), a.index() + a.recordCount());
}

}  // namespace safety
