#include "cli/terminal_sinks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace {

using blockarc::TerminalSinks;

TEST(TerminalSinksTest, MessagesNameTheCaptionAndBreakLinesAtCarriageReturns) {
    struct Case {
        bool error;
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {true, "Verdata patching failed!", "blockarc: Error: Verdata patching failed!\n"},
        {false, "VERDATA SUCCESSFULLY PATCHED\r\r2 blocks ran past",
         "blockarc: DONE: VERDATA SUCCESSFULLY PATCHED\n\n2 blocks ran past\n"},
        {false, "a\r\nb\r", "blockarc: DONE: a\nb\n\n"},
        {true, "", "blockarc: Error: \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::ostringstream err;
        TerminalSinks sinks(err, false);
        if (c.error)
            sinks.showError(c.text);
        else
            sinks.showDone(c.text);
        EXPECT_EQ(err.str(), c.expected);
        EXPECT_EQ(sinks.errorShown(), c.error);
    }
}

TEST(TerminalSinksTest, NoProgressIsWrittenWhenDisabled) {
    std::ostringstream err;
    {
        TerminalSinks sinks(err, false);
        sinks.setStatusText("Sorting blocks...");
        sinks.setRange(10);
        for (int i = 0; i < 10; ++i) sinks.setPosition(i);
    }
    EXPECT_EQ(err.str(), "");
}

TEST(TerminalSinksTest, ProgressLineIsRedrawnOnlyWhenItChanges) {
    std::ostringstream err;
    TerminalSinks sinks(err, true);
    sinks.setStatusText("Rebuilding verdata...");
    sinks.setRange(1000);
    for (int i = 1; i <= 1000; ++i) sinks.setPosition(i);
    sinks.finish();
    const std::string s = err.str();
    // status, range, then one redraw for each percent from 1 to 100.
    EXPECT_EQ(std::count(s.begin(), s.end(), '\r'), 2 + 100);
    EXPECT_EQ(s.substr(s.rfind('\r')),
              "\rRebuilding verdata... [##############################] 100%\n");
}

TEST(TerminalSinksTest, AShorterLineBlanksTheRestOfTheLongerOne) {
    std::ostringstream err;
    TerminalSinks sinks(err, true);
    sinks.setStatusText("Rebuilding verdata...");
    sinks.setStatusText("Idle");
    const std::string s = err.str();
    const std::string last = s.substr(s.rfind('\r'));
    EXPECT_EQ(last.size(), s.find('\r', 1));  // as long as the first line
    EXPECT_EQ(last.find("Idle ["), 1u);
}

TEST(TerminalSinksTest, AMessageEndsTheProgressLineFirst) {
    std::ostringstream err;
    TerminalSinks sinks(err, true);
    sinks.setStatusText("Joining blocks...");
    sinks.setRange(0);
    sinks.showError("Verdata patching failed!");
    const std::string s = err.str();
    EXPECT_EQ(s.substr(s.find('\n')), "\nblockarc: Error: Verdata patching failed!\n");
    EXPECT_EQ(s.substr(s.rfind('\r')).find("\rJoining blocks... [") , 0u);
}

}  // namespace
