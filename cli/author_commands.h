// The commands for people who make and ship patch archives, one file each,
// and what they share. addAuthorCommands (commands.h) adds all four.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

namespace CLI {
class App;
}
namespace archive {
class Status;
}

namespace blockarc {

struct CliEnv;

void addListCommand(CLI::App& app, CliEnv& env);     // list
void addExtractCommand(CLI::App& app, CliEnv& env);  // extract
void addCreateCommand(CLI::App& app, CliEnv& env);   // create
void addDiffCommand(CLI::App& app, CliEnv& env);     // diff

using Json = nlohmann::ordered_json;

// Block bytes are read and written in pieces of this size.
inline constexpr std::size_t kChunk = 64 * 1024;

// A file identifier's data-file name, or null for one that names none.
Json nameJson(std::int32_t file);

// What every --json command prints for an archive that does not load:
// format_version, archive (as given), "loaded": false and the error.
Json notLoadedJson(const std::string& archive, const archive::Status& status);

// A JSON document as text; a path that is not UTF-8 is shown with
// replacement characters rather than refused.
std::string jsonText(const Json& j, int indent = -1);

// One JSON object on one line (JSON Lines), as jsonText writes it.
void printJsonLine(std::ostream& out, const Json& j);

}  // namespace blockarc
