#include "cli/blockarc.h"

#include <CLI/CLI.hpp>

#include <algorithm>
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
std::string commandName(const CLI::App* command) {
    return command ? "blockarc " + command->get_name() : "blockarc";
}

// How an option is named in a message: its long name when it has one.
std::string optionName(const CLI::Option& option) {
    if (!option.get_lnames().empty()) return "--" + option.get_lnames().front();
    if (!option.get_snames().empty()) return "-" + option.get_snames().front();
    return option.get_name();
}

bool takesValue(const CLI::Option& option) { return option.get_expected_max() != 0; }

// A word that stands where an option's value should be but is itself an
// option ("--file --block 5"). "-" and negative numbers are values.
bool looksLikeOption(std::string_view word) {
    return word.size() > 1 && word[0] == '-' && !std::isdigit(static_cast<unsigned char>(word[1]));
}

// The command line, sorted the way getopt sorts it: the command, its options
// each as one word (a value joined to its option as --name=value), then "--"
// and the operands, so that an operand that starts with '-' (after "--") is
// never taken for an option, and "--" ends the options wherever it stands.
// An unknown option, an option without its value and a value given to a
// flag are found here, by the option's name, before anything else is
// looked at.
struct SortedLine {
    std::vector<std::string> args;  // without the program's name
    std::string error;              // empty when the line is well formed
    const CLI::App* command = nullptr;
};

// The option of app (not an operand) called name ("--file", "-q"), or
// nullptr.
const CLI::Option* optionNamed(const CLI::App& app, const std::string& name) {
    for (const CLI::Option* o : app.get_options())
        if (!o->get_positional() && o->check_name(name)) return o;
    return nullptr;
}

// The command of app called name, or nullptr.
const CLI::App* commandNamed(const CLI::App& app, const std::string& name) {
    for (const CLI::App* command : app.get_subcommands({}))
        if (command->get_name() == name) return command;
    return nullptr;
}

SortedLine sortCommandLine(const CLI::App& app, const std::vector<std::string>& given) {
    SortedLine line;
    std::size_t i = 0;
    // Before the command: only the program's own options.
    for (; i < given.size(); ++i) {
        const std::string& word = given[i];
        if (word == "--") {
            ++i;
            break;
        }
        if (word.size() < 2 || word[0] != '-') break;
        if (!optionNamed(app, word.substr(0, word.find('=')))) {
            line.error = "unknown option '" + word + "'";
            return line;
        }
        line.args.push_back(word);
    }
    if (i == given.size()) return line;
    line.command = commandNamed(app, given[i]);
    if (!line.command) {
        line.error = "'" + given[i] + "' is not a command";
        return line;
    }
    line.args.push_back(given[i++]);

    const CLI::App& command = *line.command;
    auto find = [&command](const std::string& name) { return optionNamed(command, name); };
    std::vector<std::string> operands;
    // The option that waits for its value in the next word.
    auto takeValue = [&](const CLI::Option& option, std::size_t& at) {
        if (at + 1 >= given.size() || given[at + 1].empty() || given[at + 1] == "--") {
            line.error = "option '" + optionName(option) + "' needs a value";
            return false;
        }
        if (looksLikeOption(given[at + 1])) {
            line.error = "option '" + optionName(option) + "' needs a value, not the option '" +
                         given[at + 1] + "'";
            return false;
        }
        line.args.push_back(optionName(option) + "=" + given[++at]);
        return true;
    };
    for (; i < given.size(); ++i) {
        const std::string& word = given[i];
        if (word == "--") {
            operands.insert(operands.end(), given.begin() + static_cast<long>(i) + 1, given.end());
            break;
        }
        if (word.size() < 2 || word[0] != '-') {
            operands.push_back(word);
            continue;
        }
        if (word[1] == '-') {  // --name or --name=value
            const auto equals = word.find('=');
            const CLI::Option* option = find(word.substr(0, equals));
            if (!option) {
                line.error = "unknown option '" + word.substr(0, equals) + "'";
                return line;
            }
            if (equals == std::string::npos) {
                if (!takesValue(*option)) line.args.push_back(word);
                else if (!takeValue(*option, i)) return line;
            } else if (!takesValue(*option)) {
                line.error = "option '" + optionName(*option) + "' takes no value";
                return line;
            } else if (equals + 1 == word.size()) {
                line.error = "option '" + optionName(*option) + "' needs a value";
                return line;
            } else {
                line.args.push_back(optionName(*option) + word.substr(equals));
            }
            continue;
        }
        // -abc: flags one after the other; a letter that takes a value takes
        // the rest of the word, or else the next word.
        for (std::size_t k = 1; k < word.size(); ++k) {
            const CLI::Option* option = find(std::string("-") + word[k]);
            if (!option) {
                line.error = "unknown option '" + word + "'";
                return line;
            }
            if (!takesValue(*option)) {
                line.args.push_back(std::string("-") + word[k]);
                continue;
            }
            if (k + 1 < word.size()) line.args.push_back(optionName(*option) + "=" + word.substr(k + 1));
            else if (!takeValue(*option, i)) return line;
            break;
        }
    }
    // More operands than the command takes: the first one too many is named.
    std::size_t room = 0;
    for (const CLI::Option* o : command.get_options())
        if (o->get_positional()) room += static_cast<std::size_t>(std::max(0, o->get_items_expected_max()));
    if (operands.size() > room) {
        line.error = "unexpected argument '" + operands[room] + "'";
        return line;
    }
    if (!operands.empty()) {
        line.args.push_back("--");
        line.args.insert(line.args.end(), operands.begin(), operands.end());
    }
    return line;
}

// What CLI11 found wrong once the line is sorted, told from the kind of
// error and the state of the command's options, never from CLI11's words.
std::string usageText(const CLI::ParseError& e, const CLI::App* command) {
    if (dynamic_cast<const CLI::RequiredError*>(&e)) {
        if (!command) return "no command given";
        for (const CLI::Option* o : command->get_options()) {
            if (!o->get_required() || o->count() > 0) continue;
            if (o->get_positional()) return "missing " + o->get_name();
            return "option '" + optionName(*o) + "' is required";
        }
    }
    if (dynamic_cast<const CLI::ExcludesError*>(&e) && command) {
        for (const CLI::Option* o : command->get_options()) {
            if (o->count() == 0) continue;
            for (const CLI::Option* other : o->get_excludes())
                if (other->count() > 0) return optionName(*o) + " excludes " + optionName(*other);
        }
    }
    if (dynamic_cast<const CLI::ExtrasError*>(&e)) {
        // Only an operand can be left over once the options are known.
        return command ? "too many arguments" : "unexpected argument";
    }
    return "bad command line (" + e.get_name() + ")";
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
    return blockarcMain(argc, argv, out, err, Terminals{false, errIsTerminal, {}}, fs);
}

int blockarcMain(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                 Terminals terminals, archive::FileSystem& fs) {
    CliEnv env{out, err, terminals.err, terminals.out, terminals.errColumns, 0, fs};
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
    addRestoreCommand(app, env);
    addAuthorCommands(app, env);
    for (CLI::App* command : app.get_subcommands({})) {
        command->formatter(app.get_formatter());
        command->set_help_flag("-h,--help", "Show this help");
    }
    app.footer(
        "Each command has its own help: blockarc COMMAND --help.\n"
        "Exit status: 0 success, 1 failure (check and diff: a problem or a difference),\n"
        "2 bad usage (check and diff: an archive that does not load). Ctrl-C ends\n"
        "blockarc by that signal. \"--\" ends the options wherever it stands.\n"
        "JSON (--json): one object a line, format_version 2; see man blockarc.\n"
        "\n"
        "Examples:\n"
        "  blockarc check verdata.mul            every record valid?\n"
        "  blockarc repair verdata.mul           drop invalid records; keep a .bak\n"
        "  cd ~/games/client && blockarc patch   merge patchdata.mul into verdata.mul\n"
        "  blockarc diff verdata.mul.bak verdata.mul\n"
        "  blockarc restore verdata.mul          undo the last repair or patch");

    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const int status = [&] {
        if (!args.empty() && args[0] == "help") {
            if (args.size() == 1) {
                out << helpText(app);
                return 0;
            }
            if (const CLI::App* command = commandNamed(app, args[1])) {
                out << helpText(*command, "blockarc");
                return 0;
            }
            err << "blockarc: '" << args[1] << "' is not a command; see 'blockarc --help'\n";
            return 2;
        }
        const SortedLine line = sortCommandLine(app, args);
        if (!line.error.empty()) {
            err << "blockarc: " << line.error << "; see '" << commandName(line.command)
                << " --help'\n";
            return 2;
        }
        std::vector<const char*> sorted{argc > 0 ? argv[0] : "blockarc"};
        for (const std::string& a : line.args) sorted.push_back(a.c_str());
        try {
            app.parse(static_cast<int>(sorted.size()), sorted.data());
        } catch (const CLI::CallForHelp&) {
            out << helpText(app);  // the chosen command's, when there is one
            return 0;
        } catch (const CLI::CallForAllHelp&) {
            out << helpText(app, "", CLI::AppFormatMode::All);
            return 0;
        } catch (const CLI::CallForVersion& e) {
            out << e.what() << '\n';
            return 0;
        } catch (const CLI::ParseError& e) {
            err << "blockarc: " << usageText(e, line.command) << "; see '"
                << commandName(line.command) << " --help'\n";
            return 2;
        }
        return env.exitCode;
    }();
    // Whatever went to standard output (a result, the help, the version)
    // must have arrived: a full disk or a closed pipe is a failure, never a
    // success.
    const bool failedEarlier = !out;
    if (!failedEarlier) errno = 0;  // else: the reason of that failure, if nothing changed it
    out.flush();
    if (!out) {
        const int error = errno;
        err << "blockarc: write error: "
            << (error != 0 ? std::strerror(error) : failedEarlier ? "standard output failed"
                                                                  : "cannot flush standard output")
            << '\n';
        return status == 0 ? 1 : status;
    }
    return status;
}

}  // namespace blockarc
