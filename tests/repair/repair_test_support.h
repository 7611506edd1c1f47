// The repair tool's window around one archive file, for the repair's tests:
// an opened archive, recording sinks and fields, and the window's part of a
// run (the fields emptied and the message shown while it goes on, the
// fields refreshed or "Cannot open specified verdata file!" once it has
// reloaded).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "archive/block_archive.h"
#include "repair/opened_archive.h"
#include "repair/repair_operation.h"
#include "tests/support/test_support.h"

namespace repair_test {

// The path, size and blocks fields as texts set on them, in order.
struct RecordingFields {
    void set(const std::string& path, const std::string& size, const std::string& blocks) {
        events.push_back("path " + path);
        events.push_back("size " + size);
        events.push_back("blocks " + blocks);
    }
    std::vector<std::string> events;
};

// Forwards a run's events to the window's fields and message boxes.
class RecordingEvents final : public repair::RepairEvents {
public:
    RecordingEvents(RecordingFields& fields, archive::MessageSink& messages)
        : fields_(fields), messages_(messages) {}
    void archiveReleased() override { fields_.set("", "", ""); }
    void showMessage(const repair::RepairMessage& message) override {
        archive::show(message, messages_);
    }

private:
    RecordingFields& fields_;
    archive::MessageSink& messages_;
};

struct FakeWindow {
    // fs is the file layer the archive is read through.
    explicit FakeWindow(archive::FileSystem& fs = archive::FileSystem::system()) : opened(fs) {}

    repair::OpenedArchive opened;
    testing_support::RecordingProgress progress;
    testing_support::RecordingMessages messages;
    RecordingFields fields;
    // Loads of the opened path: the user's Open and the reloads of runs.
    int openCalls = 0;

    const std::filesystem::path& openedPath() const { return opened.path(); }
    archive::BlockArchive& archive() { return opened.archive(); }

    // Opens path as the user would; false when it does not load.
    bool openFile(const std::filesystem::path& path) {
        ++openCalls;
        if (!opened.open(path).ok()) {
            messages.showError(repair::OpenedArchive::kCannotOpenText);
            return false;
        }
        showOpened();
        return true;
    }

    // One press of Repair, with sink in place of the window's message boxes
    // when one is given.
    repair::RepairResult repair(archive::FileSystem& fs = archive::FileSystem::system(),
                                archive::MessageSink* sink = nullptr) {
        RecordingEvents events(fields, sink ? *sink : messages);
        const repair::RepairResult result = repair::RepairOperation(opened, progress, events, fs).run();
        if (result.reloaded) {
            ++openCalls;
            if (result.reloadFailed())
                messages.showError(repair::OpenedArchive::kCannotOpenText);
            else
                showOpened();
        }
        return result;
    }

    void showOpened() {
        fields.set(repair::pathText(opened.path()), std::to_string(opened.archive().fileSize()),
                   std::to_string(opened.archive().recordCount()));
    }
};

}  // namespace repair_test
