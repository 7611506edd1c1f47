// The sort of packed keys by file and block (BuildOrder's layout), shared
// by BuildOrder and the merge's choice of blocks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/sort_key.h"
#include "archive/two_threads.h"

namespace archive {

using BlockBits = BuildOrder::BlockBits;

// Sorts the n packed keys at a by file and block, stably: keys of one
// block keep the order they had. t is the second array, room for n keys;
// bits covers every key. With twoThreads a helper thread does half of each
// pass (started and joined inside the call; without a thread the calling
// thread does it all). Returns a or t, whichever holds the result; the
// other one's content is then meaningless. Only a few small tables are
// allocated.
std::uint64_t* sortByBlock(std::uint64_t* a, std::uint64_t* t, std::size_t n, const BlockBits& bits,
                           bool twoThreads);

}  // namespace archive
