#include <CLI/CLI.hpp>

#include "cli/commands.h"

namespace blockarc {

void addRepairCommands(CLI::App&, CliEnv&) {}

}  // namespace blockarc
