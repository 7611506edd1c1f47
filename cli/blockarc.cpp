#include "cli/blockarc.h"

#include <CLI/CLI.hpp>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "archive/file_system.h"
#include "blocktools/version.h"
#include "cli/commands.h"

namespace blockarc {
namespace {

constexpr std::size_t kHelpWidth = 80;
constexpr std::size_t kHelpColumn = 24;

// Breaks text into lines of at most width characters at blanks; a "\n" in
// the text starts a new line.
std::string wrapped(const std::string& text, std::size_t width) {
    std::string out;
    std::istringstream paragraphs(text);
    std::string paragraph;
    bool firstParagraph = true;
    while (std::getline(paragraphs, paragraph)) {
        if (!firstParagraph) out += '\n';
        firstParagraph = false;
        std::istringstream words(paragraph);
        std::string word;
        std::size_t lineLength = 0;
        while (words >> word) {
            if (lineLength > 0 && lineLength + 1 + word.size() > width) {
                out += '\n';
                lineLength = 0;
            } else if (lineLength > 0) {
                out += ' ';
                ++lineLength;
            }
            out += word;
            lineLength += word.size();
        }
    }
    return out;
}

// The help as a command-line tool shows it: no type tags, descriptions
// wrapped to fit 80 columns.
class HelpFormatter final : public CLI::Formatter {
public:
    HelpFormatter() {
        column_width(kHelpColumn);
        label("Subcommands", "Commands");
        label("SUBCOMMAND", "COMMAND");
        label("Positionals", "Arguments");
    }

    std::string make_option_opts(const CLI::Option* opt) const override {
        if (opt->get_positional() || opt->get_type_size() == 0) return "";
        return " " + opt->get_type_name();
    }
    std::string make_option_desc(const CLI::Option* opt) const override {
        return wrapped(opt->get_description(), kHelpWidth - kHelpColumn);
    }
    std::string make_subcommand(const CLI::App* sub) const override {
        std::stringstream out;
        CLI::detail::format_help(out, sub->get_name(),
                                 wrapped(sub->get_description(), kHelpWidth - kHelpColumn),
                                 kHelpColumn);
        return out.str();
    }
    std::string make_description(const CLI::App* app) const override {
        const std::string text = app->get_description();
        return text.empty() ? "" : wrapped(text, kHelpWidth) + "\n";
    }
};

// The help of app (a command when prev is "blockarc").
std::string helpText(const CLI::App& app, const std::string& prev = "",
                     CLI::AppFormatMode mode = CLI::AppFormatMode::Normal) {
    std::string text = app.help(prev, mode);
    const std::string heading = "\nSubcommands:\n";
    if (const auto at = text.find(heading); at != std::string::npos)
        text.replace(at, heading.size(), "\nCommands:\n");
    return text;
}

// "blockarc" or "blockarc repair": who reports a usage error.
std::string commandName(const CLI::App& app) {
    const auto chosen = app.get_subcommands();
    return chosen.empty() ? "blockarc" : "blockarc " + chosen.front()->get_name();
}

// What was wrong with the command line, in plain words.
std::string usageText(const CLI::ParseError& e) {
    const std::string what = e.what();
    if (dynamic_cast<const CLI::ExtrasError*>(&e)) {
        // "The following argument was not expected: x" (or "arguments ... y
        // x", the last given first)
        const std::string first = what.substr(what.rfind(' ') + 1);
        if (first.size() > 1 && first[0] == '-') return "unknown option '" + first + "'";
        return "unexpected argument '" + first + "'";
    }
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e)) {
        // "-o: 1 required REPORT missing"
        const auto colon = what.find(':');
        if (what.find("missing") != std::string::npos && colon != std::string::npos)
            return "option '" + what.substr(0, colon) + "' needs a value";
    }
    if (dynamic_cast<const CLI::RequiredError*>(&e)) {
        // "FILE is required", "--file is required", "A subcommand is required"
        if (what.rfind("A subcommand", 0) == 0) return "no command given";
        const auto space = what.find(' ');
        const std::string name = what.substr(0, space);
        if (name.rfind("--", 0) == 0) return "option '" + name + "' is required";
        return "missing " + name;
    }
    if (dynamic_cast<const CLI::ConversionError*>(&e)) {
        // "Could not convert: --block = x"
        const auto colon = what.find(": ");
        const auto equals = what.find(" = ");
        if (colon != std::string::npos && equals != std::string::npos)
            return "option '" + what.substr(colon + 2, equals - colon - 2) + "' takes a number, not '" +
                   what.substr(equals + 3) + "'";
    }
    const bool validation = dynamic_cast<const CLI::ValidationError*>(&e) != nullptr;
    if (const auto at = what.find(": needs a value, not the option"); validation && at != std::string::npos)
        return "option '" + what.substr(0, at) + "'" + what.substr(at + 1);
    if (validation && what.find("Directory does not exist") != std::string::npos) {
        const auto colon = what.rfind(": ");
        return (colon == std::string::npos ? what : what.substr(colon + 2)) + ": no such folder";
    }
    if (validation && what.find("Directory is actually a file") != std::string::npos) {
        const auto colon = what.rfind(": ");
        return (colon == std::string::npos ? what : what.substr(colon + 2)) + ": not a folder";
    }
    std::string text = what;
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

}  // namespace

void addQuietOption(CLI::App& command, ShowOptions& options) {
    command.add_flag("-q,--quiet", options.quiet, "Print nothing on success");
}

void addProgressOptions(CLI::App& command, ShowOptions& options) {
    CLI::Option* on = command.add_flag(
        "--progress", options.progress,
        "Show the stages and a progress bar even when standard error is not a terminal");
    CLI::Option* off =
        command.add_flag("--no-progress", options.noProgress, "Never show progress");
    on->excludes(off);
    addQuietOption(command, options);
    command.get_option("--quiet")->description("Print nothing on success, and no progress");
}

std::string notAnOption(const std::string& value) {
    if (value.size() > 1 && value[0] == '-' && !std::isdigit(static_cast<unsigned char>(value[1])))
        return "needs a value, not the option '" + value + "'";
    return "";
}

bool refuseStandardInput(std::string_view argument, std::string_view command, CliEnv& env) {
    if (argument != "-") return false;
    env.err << "blockarc: -: " << command
            << " needs an archive file, not standard input (archives are read at random "
               "places)\n";
    return true;
}

int blockarcMain(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                 bool errIsTerminal) {
    return blockarcMain(argc, argv, out, err, errIsTerminal, archive::FileSystem::system());
}

int blockarcMain(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                 bool errIsTerminal, archive::FileSystem& fs) {
    CliEnv env{out, err, errIsTerminal, 0, fs};
    CLI::App app{"Patch, repair and inspect block archives (verdata.mul, patchdata.mul).",
                 "blockarc"};
    app.formatter(std::make_shared<HelpFormatter>());
    app.set_help_flag("-h,--help", "Show this help (also: blockarc help [COMMAND])");
    app.set_version_flag("--version", std::string("blockarc " BLOCKTOOLS_VERSION), "Show the version");
    // "/x" is a path, never an option, on Windows too.
    app.allow_windows_style_options(false);
    app.require_subcommand(1);

    addPatchCommand(app, env);
    addRepairCommands(app, env);
    addAuthorCommands(app, env);
    for (CLI::App* command : app.get_subcommands({})) {
        command->formatter(app.get_formatter());
        command->set_help_flag("-h,--help", "Show this help");
    }
    app.footer(
        "Each command has its own help: blockarc COMMAND --help.\n"
        "Exit status: 0 success, 1 failure (check and diff: a problem or a difference),\n"
        "2 bad usage (check and diff: an archive that does not load), 130 interrupted.\n"
        "\n"
        "Examples:\n"
        "  blockarc check verdata.mul            every record valid?\n"
        "  blockarc repair verdata.mul           drop invalid records; keep a .bak\n"
        "  cd ~/games/client && blockarc patch   merge patchdata.mul into verdata.mul\n"
        "  blockarc diff verdata.mul.bak verdata.mul");

    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (!args.empty() && args[0] == "help") {
        if (args.size() == 1) {
            out << helpText(app);
            return 0;
        }
        for (const CLI::App* command : app.get_subcommands({}))
            if (command->get_name() == args[1]) {
                out << helpText(*command, "blockarc");
                return 0;
            }
        err << "blockarc: '" << args[1] << "' is not a command; see 'blockarc --help'\n";
        return 2;
    }
    if (!args.empty() && !args[0].empty() && args[0][0] != '-') {
        bool known = false;
        for (const CLI::App* command : app.get_subcommands({}))
            known = known || command->get_name() == args[0];
        if (!known) {
            err << "blockarc: '" << args[0] << "' is not a command; see 'blockarc --help'\n";
            return 2;
        }
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        out << helpText(app);
        return 0;
    } catch (const CLI::CallForAllHelp&) {
        out << helpText(app, "", CLI::AppFormatMode::All);
        return 0;
    } catch (const CLI::CallForVersion& e) {
        out << e.what() << '\n';
        return 0;
    } catch (const CLI::ParseError& e) {
        const std::string name = commandName(app);
        err << "blockarc: " << usageText(e) << "; see '" << name << " --help'\n";
        return 2;
    }
    // Whatever a command wrote to standard output must have arrived: a
    // full disk or a closed pipe is a failure, never a success.
    const bool failedEarlier = !out;
    if (!failedEarlier) errno = 0;  // else: the reason of that failure, if nothing changed it
    out.flush();
    if (!out) {
        const int error = errno;
        err << "blockarc: write error: "
            << (error != 0 ? std::strerror(error) : failedEarlier ? "standard output failed"
                                                                  : "cannot flush standard output")
            << '\n';
        return 1;
    }
    return env.exitCode;
}

}  // namespace blockarc
