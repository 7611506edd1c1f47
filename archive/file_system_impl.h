// What the platform files of the file layer share.
#pragma once

#include <cstddef>
#include <filesystem>

#include "archive/status.h"

namespace archive {

// The buffer a written file collects small writes in before it hands them
// to the system.
constexpr std::size_t kWriteBufferSize = 1 << 20;

// The refusal of what is not a file on the disk (a pipe, a device), which
// no system error number stands for.
inline Status notRegularFile(const std::filesystem::path& path) {
    return Status::failure(StatusCode::NotRegularFile, path, "not a regular file");
}

}  // namespace archive
