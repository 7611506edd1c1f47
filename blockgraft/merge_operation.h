// MergeOperation: what the patcher does when Patch is pressed.
//
// Merges the patch archive into the existing archive and puts the result in
// place of "verdata.mul" (keeping the previous file as "verdata.mul.bak"),
// or, without an existing archive, writes "verdata.mul" from the patch
// alone. Reports its stages through the ProgressSink and its outcome through
// the MessageSink; after success it ends the dialog through endDialog.
//
// The output is flushed to the disk before it takes the place of anything.
// When it cannot be created, written or put in place, "verdata.mul" keeps
// its previous content, no "verdata.mulX" is left behind, the user sees
// "Verdata patching failed!", and the archives hold what their files hold
// (reloaded where the writer had touched them: the existing archive only
// when hasVerdata), so run() may be called again.
#pragma once

#include <filesystem>
#include <functional>

#include "archive/block_archive.h"
#include "archive/file_system.h"
#include "archive/sinks.h"
#include "archive/sort_key.h"

namespace blockgraft {

class MergeOperation {
public:
    enum class Outcome { Patched, Failed };

    // All names are relative to folder (empty: the current directory).
    // The archives, sinks and file system are borrowed for the run.
    MergeOperation(bool hasVerdata, archive::BlockArchive& existing, archive::BlockArchive& patch,
                   archive::ProgressSink& progress, archive::MessageSink& messages,
                   std::function<void()> endDialog,
                   archive::FileSystem& fs = archive::FileSystem::system(),
                   std::filesystem::path folder = {});

    // One press of Patch. The result is for callers without a dialog (the
    // command-line tool); the dialog learns everything from the sinks.
    Outcome run();

private:
    void buildMergeOrder(archive::BuildOrder& order);
    void buildPatchOnlyOrder(archive::BuildOrder& order);
    bool swapInOutput();
    Outcome fail();

    bool hasVerdata_;
    archive::BlockArchive& existing_;
    archive::BlockArchive& patch_;
    archive::ProgressSink& progress_;
    archive::MessageSink& messages_;
    std::function<void()> endDialog_;
    archive::FileSystem& fs_;
    std::filesystem::path folder_;
};

}  // namespace blockgraft
