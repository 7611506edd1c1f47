// blockarc list, extract, create and diff: the commands for people who make
// and ship patch archives.
#include "cli/author_commands.h"

#include "archive/file_id_table.h"
#include "archive/status.h"
#include "cli/commands.h"

namespace blockarc {

Json nameJson(std::int32_t file) {
    const char* name = archive::fileIdName(file);
    // The pointer is tested before a Json is built from it, since a string cannot be made from a
    // null char pointer.
    return name ? Json(name) : Json(nullptr);
}

Json notLoadedJson(const std::string& archive, const archive::Status& status) {
    return {{"format_version", kJsonFormatVersion},
            {"archive", archive},
            {"loaded", false},
            {"error", status.reason()}};
}

std::string jsonText(const Json& j, int indent) {
    // The default indent of -1 keeps the text on one line, which printJsonLine relies on. The
    // replace handler matters because the default one throws on invalid UTF-8.
    return j.dump(indent, ' ', false, Json::error_handler_t::replace);
}

void printJsonLine(std::ostream& out, const Json& j) { out << jsonText(j) << '\n'; }

void addAuthorCommands(CLI::App& app, CliEnv& env) {
    addListCommand(app, env);
    addExtractCommand(app, env);
    addCreateCommand(app, env);
    addDiffCommand(app, env);
}

}  // namespace blockarc
