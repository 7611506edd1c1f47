#include "merge/game_folder.h"

#include <system_error>
#include <utility>

namespace merge {
namespace {

}  // namespace

std::optional<std::string> StartupCheck::message() const {
    if (status.ok()) return std::nullopt;
    if (gameFile) return std::string("Patcher must be running from the Everrealm folder!");
    return std::string("Missing file 'patchdata.mul'!");
}

StartupCheck checkGameFolder(archive::FileSystem& fs, const std::filesystem::path& folder) {
    for (const char* name : {"anim.mul", "map0.mul", "statics0.mul", kPatchdataName}) {
        const std::filesystem::path path = folder / name;
        if (archive::Status readable = fs.canOpenForRead(path); !readable)
            return {std::move(readable), name != kPatchdataName};
    }
    return {};
}

std::optional<std::string> startupCheckMessage(archive::FileSystem& fs,
                                               const std::filesystem::path& folder) {
    return checkGameFolder(fs, folder).message();
}

GameArchives::GameArchives(std::filesystem::path folder, archive::FileSystem& fs, PatchRule rule)
    : folder_(std::move(folder)), fs_(fs), rule_(rule) {}

GameArchives::~GameArchives() { clear(); }

archive::Status GameArchives::load() {
    if (rule_ == PatchRule::MustLoad) {
        archive::Status patch = loadPatch();
        if (!patch.ok()) {
            // Nothing else is touched: no file is moved aside for a run
            // that will not happen.
            patch_.clear();
            existing_.clear();
            hasVerdata_ = false;
            verdataState_ = VerdataState::Absent;
            verdataStatus_ = {};
            return patch;
        }
        loadVerdata();
        return patch;
    }
    loadVerdata();
    return loadPatch();
}

void GameArchives::loadVerdata() {
    existing_.clear();
    hasVerdata_ = false;
    verdataStatus_ = {};
    const std::filesystem::path verdata = pathOf(kVerdataName);
    if (archive::Status readable = fs_.canOpenForRead(verdata); !readable) {
        verdataState_ =
            readable.code() == archive::StatusCode::NotFound ? VerdataState::Absent : VerdataState::Unreadable;
        verdataStatus_ = std::move(readable);
        return;
    }
    verdataStatus_ = existing_.load(verdata, fs_);
    if (verdataStatus_.ok()) {
        hasVerdata_ = true;
        verdataState_ = VerdataState::Loaded;
        return;
    }
    // Close the file before moving it; when the new name is taken the file
    // stays where it is, unused.
    existing_.clear();
    verdataState_ = fs_.renameNoReplace(verdata, asidePath()).ok() ? VerdataState::MovedAside
                                                                                       : VerdataState::Stuck;
}

archive::Status GameArchives::loadPatch() {
    patchStatus_ = patch_.load(pathOf(kPatchdataName), fs_);
    return patchStatus_;
}

archive::Status GameArchives::refresh() {
    const std::filesystem::path verdata = pathOf(kVerdataName);
    bool current = false;
    if (hasVerdata_) {
        // The identity follows a symbolic link to the file the merge will
        // replace. A cleared archive has no stream and is never current.
        current = existing_.stream() && archive::checkUnchanged(verdata, existing_.identity(), fs_).ok();
    } else {
        std::error_code ec;
        current = !std::filesystem::exists(std::filesystem::symlink_status(verdata, ec));
    }
    // The patch too: one copied in after the session loaded it is merged
    // as it is now, never with the index of the one before.
    if (current && patchStatus_.ok())
        current = archive::checkUnchanged(pathOf(kPatchdataName), patch_.identity(), fs_).ok();
    else if (current)
        current = !fs_.canOpenForRead(pathOf(kPatchdataName)).ok();
    if (!current) (void)load();
    return rule_ == PatchRule::MustLoad ? patchStatus_ : archive::Status();
}

void GameArchives::reload() {
    if (hasVerdata_) {
        verdataStatus_ = existing_.load(pathOf(kVerdataName), fs_);
        if (!verdataStatus_.ok()) existing_.clear();
    }
    (void)loadPatch();
}

void GameArchives::clear() {
    existing_.clear();
    patch_.clear();
}

}  // namespace merge
