// The desktop programs' command line: --help and --version answered before
// anything else, and the split into options and operands.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "ui/command_line.h"

namespace {

// Each case gets its own stream, so text left by one cannot satisfy another. An empty expected
// text also proves that nothing is printed when the arguments go unanswered.
TEST(CommandLine, HelpAndVersionAreAnsweredOnTheGivenStream) {
    struct Case {
        std::vector<std::string> args;
        bool answered;
        std::string out;
    };
    const Case cases[] = {
        {{"--help"}, true, "HELP\n"},
        {{"-h"}, true, "HELP\n"},
        {{"--version"}, true, "prog 1.0\n"},
        {{"file.mul", "--version"}, true, "prog 1.0\n"},
        {{"--", "--help"}, false, ""},  // after "--", a file called --help
        {{"file.mul"}, false, ""},
        {{}, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        std::ostringstream out;
        const std::optional<int> code = ui::answerHelpOrVersion(c.args, "HELP", "prog 1.0", out);
        EXPECT_EQ(code.has_value(), c.answered);
        // An answered request must carry exit code 0; for unanswered cases the fallback makes this
        // hold trivially, and the line above does the checking.
        EXPECT_EQ(code.value_or(0), 0);
        EXPECT_EQ(out.str(), c.out);
    }
}

// The first "--" ends the options and is itself dropped, so "-x" after it is an operand. A lone
// "-" counts as an operand even before it.
TEST(CommandLine, SplitsOptionsFromOperands) {
    const ui::CommandLine line =
        ui::splitCommandLine({"--choose-folder", "game", "-", "--", "--odd name", "-x"});
    EXPECT_EQ(line.options, std::vector<std::string>{"--choose-folder"});
    EXPECT_EQ(line.operands, (std::vector<std::string>{"game", "-", "--odd name", "-x"}));
}

}  // namespace
