// The game folder as the patcher sees it: the start-up checks and the
// loading of the two archives when the patcher's window opens. Shared by
// the desktop patcher and the command-line tool.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "archive/block_archive.h"
#include "archive/file_system.h"

namespace merge {

inline constexpr const char* kVerdataName = "verdata.mul";
inline constexpr const char* kPatchdataName = "patchdata.mul";
inline constexpr const char* kVerdataTempName = "verdata.mulX";
inline constexpr const char* kVerdataBackupName = "verdata.mul.bak";
inline constexpr const char* kVerdataUnreadableName = "verdata.mul.bak2";

// The start-up checks: "anim.mul", "map0.mul", "statics0.mul", then
// "patchdata.mul", each opened for reading and closed. Returns the message
// for the first missing one ("Patcher must be running from the Everrealm
// folder!" or "Missing file 'patchdata.mul'!"), or nothing when all open.
std::optional<std::string> startupCheckMessage(archive::FileSystem& fs,
                                               const std::filesystem::path& folder = {});

// The dialog's initialisation: loads "verdata.mul" into existing when it
// can be opened (an unreadable one is cleared and moved to
// "verdata.mul.bak2"), then "patchdata.mul" into patch (result not
// examined). Returns hasVerdata.
bool loadGameArchives(archive::BlockArchive& existing, archive::BlockArchive& patch,
                      archive::FileSystem& fs, const std::filesystem::path& folder = {});

}  // namespace merge
