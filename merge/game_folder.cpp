#include "merge/game_folder.h"

namespace merge {

std::optional<std::string> startupCheckMessage(archive::FileSystem& fs,
                                               const std::filesystem::path& folder) {
    for (const char* name : {"anim.mul", "map0.mul", "statics0.mul"}) {
        if (!fs.canOpenForRead(folder / name))
            return std::string("Patcher must be running from the Everrealm folder!");
    }
    if (!fs.canOpenForRead(folder / kPatchdataName))
        return std::string("Missing file 'patchdata.mul'!");
    return std::nullopt;
}

bool loadGameArchives(archive::BlockArchive& existing, archive::BlockArchive& patch,
                      archive::FileSystem& fs, const std::filesystem::path& folder) {
    bool hasVerdata = false;
    const std::filesystem::path verdata = folder / kVerdataName;
    if (fs.canOpenForRead(verdata)) {
        hasVerdata = true;
        if (!existing.load(verdata).ok()) {
            // Close the file before moving it; when the new name is taken
            // the file stays where it is, unused.
            existing.clear();
            (void)fs.renameNoReplace(verdata, folder / kVerdataUnreadableName);
            hasVerdata = false;
        }
    }
    (void)patch.load(folder / kPatchdataName);
    return hasVerdata;
}

}  // namespace merge
