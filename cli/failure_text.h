// The reasons blockarc gives when something fails, in the words of a
// command-line tool: "no such file", "permission denied", "not a block
// archive: ...". Every error line has the form
//     blockarc: PATH: reason
#pragma once

#include <cstdint>
#include <string>

#include "archive/block_archive.h"

namespace blockarc {

// The reason for a system error number (errno): "no such file", "is a
// folder", "permission denied", "file name too long", "no space left on
// device", or the system's own text, starting in lower case.
std::string systemErrorText(int error);

// Why a load failed, from what the load recorded where it failed, e.g.
// "not a block archive: count 16,777,276 needs 335,545,524 bytes but the
// file has 5,974".
std::string loadFailureText(const archive::LoadFailure& failure);

// 16777276 as "16,777,276".
std::string groupedNumber(std::int64_t n);

}  // namespace blockarc
