// What the platform files of the file layer share.
#pragma once

#include <cstddef>

namespace archive {

// The buffer a written file collects small writes in before it hands them
// to the system.
constexpr std::size_t kWriteBufferSize = 1 << 20;

}  // namespace archive
