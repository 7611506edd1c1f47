// The game folder as the patcher sees it: the start-up checks, and the two
// archives that its window loads when it opens and that a Patch press
// merges. Shared by the desktop patcher, the command-line tool, the
// benchmark and the tests, so that the rule of what is loaded, what is moved
// aside and what a failed reload leaves lives here only.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "archive/block_archive.h"
#include "archive/file_system.h"
#include "archive/status.h"

namespace merge {

inline constexpr const char* kVerdataName = "verdata.mul";
inline constexpr const char* kPatchdataName = "patchdata.mul";

// How the start-up checks ended.
struct StartupCheck {
    // Ok, or the first file that could not be opened for reading and why
    // ("anim.mul: no such file").
    archive::Status status;
    // That file is one of the three game files (else it is "patchdata.mul").
    bool gameFile = false;

    // The window's message for a failed check: "Patcher must be running
    // from the Everrealm folder!" or "Missing file 'patchdata.mul'!";
    // nothing when the checks passed.
    std::optional<std::string> message() const;
};

// The start-up checks: "anim.mul", "map0.mul", "statics0.mul", then
// "patchdata.mul", each opened for reading and closed; the first that does
// not open (a folder does not count as a file) ends them.
[[nodiscard]] StartupCheck checkGameFolder(archive::FileSystem& fs,
                                           const std::filesystem::path& folder = {});

// checkGameFolder(fs, folder).message().
std::optional<std::string> startupCheckMessage(archive::FileSystem& fs,
                                               const std::filesystem::path& folder = {});

// The existing archive ("verdata.mul") and the patch archive
// ("patchdata.mul") of one game folder, opened for a merge, and hasVerdata,
// which chooses between merging and building "verdata.mul" from the patch
// alone. The session owns both archives: they live, with their files open,
// until clear(), the next load or destruction. MergeOperation borrows the
// session for one run (its writer rewrites the archives' offsets in memory)
// and leaves it cleared after success and reloaded after a failure.
class GameArchives {
public:
    // What a "patchdata.mul" that does not load means.
    enum class PatchRule {
        // The window's rule: no message; the patch archive stays empty and
        // a merge takes it as a patch without records.
        MergeAsEmpty,
        // The command-line tool's rule: an error. load() then reads the
        // patch first and stops there, before "verdata.mul" is looked at.
        MustLoad,
    };

    // What became of "verdata.mul" at the last load.
    enum class VerdataState {
        Absent,      // no file of that name: a merge builds it from the patch
        Loaded,      // loaded into existing(); hasVerdata()
        Unreadable,  // there, but it could not be opened for reading
        MovedAside,  // it did not load and was moved to "verdata.mul.bak2"
        Stuck,       // it did not load and could not be moved; left where it is
    };

    // All names are relative to folder (empty: the current directory).
    // The file system is borrowed for the session's life.
    explicit GameArchives(std::filesystem::path folder = {},
                          archive::FileSystem& fs = archive::FileSystem::system(),
                          PatchRule rule = PatchRule::MergeAsEmpty);
    ~GameArchives();
    GameArchives(const GameArchives&) = delete;
    GameArchives& operator=(const GameArchives&) = delete;

    // The window's initialisation. When "verdata.mul" can be opened it is
    // loaded into existing() and hasVerdata() is set; one that does not load
    // is cleared (its file closed) and moved to "verdata.mul.bak2" when that
    // name is free, and hasVerdata() stays false. Then "patchdata.mul" is
    // loaded into patch(). Returns the status of the patch's load: Ok, or
    // why it did not load (see PatchRule for what that means).
    archive::Status load();

    // Before a run, with the archive's lock held: when "verdata.mul" or
    // "patchdata.mul" is no longer what was loaded from it (another program
    // replaced or rewrote it, even keeping its times; it appeared or went;
    // or a reload failed), loads both archives again by load()'s rule. Returns what stops a merge: Ok,
    // or under PatchRule::MustLoad why the patch did not load.
    archive::Status refresh();

    // After a run that the writer touched but that put nothing in place:
    // both archives are loaded again from their files ("verdata.mul" only
    // when hasVerdata()), so that another run starts from the same input.
    // hasVerdata() is kept. A "verdata.mul" that no longer loads is cleared
    // (its file closed), so that the next refresh() loads both by load()'s
    // rule instead of merging into an empty archive.
    void reload();

    // Clears both archives (closing their files); hasVerdata() is kept.
    void clear();

    bool hasVerdata() const { return hasVerdata_; }
    VerdataState verdataState() const { return verdataState_; }
    // Why "verdata.mul" is not in use: Ok while hasVerdata(); else the
    // failed open ("no such file" when it is absent) or load, naming the
    // path and the cause.
    const archive::Status& verdataStatus() const { return verdataStatus_; }
    // How the last load of "patchdata.mul" ended.
    const archive::Status& patchStatus() const { return patchStatus_; }

    archive::BlockArchive& existing() { return existing_; }
    const archive::BlockArchive& existing() const { return existing_; }
    archive::BlockArchive& patch() { return patch_; }
    const archive::BlockArchive& patch() const { return patch_; }

    const std::filesystem::path& folder() const { return folder_; }
    archive::FileSystem& fileSystem() const { return fs_; }
    PatchRule patchRule() const { return rule_; }
    // folder / name, for the names above.
    std::filesystem::path pathOf(const char* name) const { return folder_ / name; }
    // Where a "verdata.mul" that does not load is moved: "verdata.mul.bak2".
    std::filesystem::path asidePath() const { return archive::asidePathOf(pathOf(kVerdataName)); }

private:
    void loadVerdata();
    archive::Status loadPatch();

    std::filesystem::path folder_;
    archive::FileSystem& fs_;
    PatchRule rule_;
    bool hasVerdata_ = false;
    VerdataState verdataState_ = VerdataState::Absent;
    archive::Status verdataStatus_;
    archive::Status patchStatus_;
    archive::BlockArchive existing_;
    archive::BlockArchive patch_;
};

}  // namespace merge
