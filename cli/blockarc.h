// blockarc: the command-line front end. main() only wires the process's
// streams to blockarcMain, so tests can run every command in-process.
#pragma once

#include <functional>
#include <iosfwd>

namespace archive {
class FileSystem;
}

namespace blockarc {

// Runs blockarc with argv as given to main. Writes results to out and
// messages and progress to err; errIsTerminal says whether err is a
// terminal (progress is drawn there by default). Returns the exit status.
int blockarcMain(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                 bool errIsTerminal);
// The same, with the output files of dump, extract and create created,
// written and moved through fs (a test hands in one that fails).
int blockarcMain(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                 bool errIsTerminal, archive::FileSystem& fs);

// Which of the streams are terminals.
struct Terminals {
    bool out = false;  // binary data is refused there unless named (-o -)
    bool err = false;  // progress is drawn there by default
    // The width of standard error's terminal in columns (0: unknown), asked
    // at each redraw of the progress line.
    std::function<int()> errColumns;
};
int blockarcMain(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                 Terminals terminals, archive::FileSystem& fs);

}  // namespace blockarc
