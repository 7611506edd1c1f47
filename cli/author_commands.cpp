#include <CLI/CLI.hpp>

#include "cli/commands.h"

namespace blockarc {

void addAuthorCommands(CLI::App&, CliEnv&) {}

}  // namespace blockarc
