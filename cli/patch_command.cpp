#include <CLI/CLI.hpp>

#include "cli/commands.h"

namespace blockarc {

void addPatchCommand(CLI::App&, CliEnv&) {}

}  // namespace blockarc
