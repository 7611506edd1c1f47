// The 19 data files an archive's records may belong to.
#pragma once

#include <array>
#include <cstdint>

namespace archive {

struct FileIdInfo {
    std::int32_t id;   // value of IndexEntry::file
    const char* name;  // the data file's name, e.g. "map0.mul"
    int slot;          // counter slot in BlockArchive::blockCounts()
};

inline constexpr int kFileIdCount = 19;

// In table order: identifiers 0 to 16, then 30, then 31. Reports and the
// details window list the data files in this order.
inline constexpr std::array<FileIdInfo, kFileIdCount> FileIdTable{{
    {0, "map0.mul", 0},       {1, "staidx0.mul", 1},   {2, "statics0.mul", 2},
    {3, "artidx.mul", 3},     {4, "art.mul", 4},       {5, "anim.idx", 5},
    {6, "anim.mul", 6},       {7, "soundidx.mul", 7},  {8, "sound.mul", 8},
    {9, "texidx.mul", 9},     {10, "texmaps.mul", 10}, {11, "gumpidx.mul", 11},
    {12, "gumpart.mul", 12},  {13, "multi.idx", 13},   {14, "multi.mul", 14},
    {15, "skills.idx", 15},   {16, "skills.mul", 16},  {30, "tiledata.mul", 17},
    {31, "animdata.mul", 18},
}};

// Counter slot of a file identifier, or -1 when it is not recognised.
constexpr int counterSlot(std::int32_t file) {
    if (file >= 0 && file <= 16) return file;
    if (file == 30) return 17;
    if (file == 31) return 18;
    return -1;
}

// Data-file name of a file identifier, or nullptr when it is not recognised.
constexpr const char* fileIdName(std::int32_t file) {
    const int slot = counterSlot(file);
    return slot < 0 ? nullptr : FileIdTable[static_cast<std::size_t>(slot)].name;
}

}  // namespace archive
