// What the repair tool's window gives the repair: an opened path, an archive
// loaded from it, recording sinks and fields, and an Open command that
// reloads the path as the window's does.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "archive/block_archive.h"
#include "repair/repair_operation.h"
#include "tests/support/test_support.h"

namespace repair_test {

class RecordingFields final : public repair::ArchiveFields {
public:
    void setPathText(std::string_view text) override { events.push_back("path " + std::string(text)); }
    void setSizeText(std::string_view text) override { events.push_back("size " + std::string(text)); }
    void setBlocksText(std::string_view text) override {
        events.push_back("blocks " + std::string(text));
    }
    std::vector<std::string> events;
};

// A stand-in for the repair tool's window around one archive file.
struct FakeWindow {
    std::filesystem::path openedPath;
    archive::BlockArchive archive;
    testing_support::RecordingProgress progress;
    testing_support::RecordingMessages messages;
    RecordingFields fields;
    int openCalls = 0;

    // The Open command with a path held: reload it and refresh the fields,
    // or report the failure and forget the path.
    void open() {
        ++openCalls;
        if (!archive.load(openedPath).ok()) {
            messages.showError("Cannot open specified verdata file!");
            openedPath.clear();
            return;
        }
        fields.setPathText(repair::pathText(openedPath));
        fields.setSizeText(std::to_string(archive.fileSize()));
        fields.setBlocksText(std::to_string(archive.recordCount()));
    }

    // Opens path as the user would; false when it does not load.
    bool openFile(const std::filesystem::path& path) {
        openedPath = path;
        open();
        return !openedPath.empty();
    }

    repair::RepairOperation repair(archive::FileSystem& fs = archive::FileSystem::system()) {
        return repair::RepairOperation(openedPath, archive, progress, messages, fields,
                                          [this] { open(); }, fs);
    }
};

}  // namespace repair_test
