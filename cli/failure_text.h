// The reasons blockarc gives when something fails, in the words of a
// command-line tool: "no such file", "permission denied", "not a block
// archive: ...". They are the archive layer's; every error line has the form
//     blockarc: PATH: reason
#pragma once

#include "archive/block_archive.h"
#include "archive/status.h"

namespace blockarc {

using archive::groupedNumber;
using archive::loadFailureText;
using archive::systemErrorText;

}  // namespace blockarc
