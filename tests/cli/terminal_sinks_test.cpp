#include "cli/terminal_sinks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace {

using blockarc::TerminalSinks;

TEST(TerminalSinksTest, ErrorsNameTheSubjectInTheToolsWords) {
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"Verdata patching failed!", "blockarc: game: cannot write game/verdata.mulX\n"},
        {"Verdata rebuilding failed!", "blockarc: game: verdata rebuilding failed\n"},
        {"A\r\rb\r\nc", "blockarc: game: a; b; c\n"},
        {"OK then", "blockarc: game: OK then\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::ostringstream err;
        TerminalSinks sinks(err, false, "game");
        sinks.translate("Verdata patching failed!", "cannot write game/verdata.mulX");
        sinks.showError(c.text);
        EXPECT_EQ(err.str(), c.expected);
        EXPECT_TRUE(sinks.errorShown());
    }
}

TEST(TerminalSinksTest, CompletionMessagesAreKeptNotShown) {
    std::ostringstream err;
    TerminalSinks sinks(err, true, "game");
    sinks.showDone("VERDATA SUCCESSFULLY PATCHED");
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(sinks.doneText(), "VERDATA SUCCESSFULLY PATCHED");
    EXPECT_FALSE(sinks.errorShown());
}

TEST(TerminalSinksTest, NoProgressIsWrittenWhenDisabled) {
    std::ostringstream err;
    {
        TerminalSinks sinks(err, false, "f");
        sinks.setStatusText("Sorting blocks...");
        sinks.setRange(10);
        for (int i = 0; i < 10; ++i) sinks.setPosition(i);
    }
    EXPECT_EQ(err.str(), "");
}

TEST(TerminalSinksTest, ProgressLineIsRedrawnOnlyWhenItChanges) {
    std::ostringstream err;
    TerminalSinks sinks(err, true, "f");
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
    TerminalSinks sinks(err, true, "f");
    sinks.setStatusText("Rebuilding verdata...");
    sinks.setStatusText("Joining");
    const std::string s = err.str();
    const std::string last = s.substr(s.rfind('\r'));
    EXPECT_EQ(last.size(), s.find('\r', 1));  // as long as the first line
    EXPECT_EQ(last.find("Joining ["), 1u);
}

TEST(TerminalSinksTest, EndProgressEndsTheLineAndDrawsNoMore) {
    std::ostringstream err;
    TerminalSinks sinks(err, true, "f");
    sinks.setStatusText("Rebuilding verdata...");
    sinks.setRange(2);
    sinks.setPosition(2);
    sinks.endProgress();
    // What a run sets for its window once it is done.
    sinks.setStatusText("Idle");
    sinks.setRange(2);
    sinks.setPosition(0);
    sinks.endProgress();
    const std::string s = err.str();
    EXPECT_EQ(s.find("Idle"), std::string::npos) << s;
    EXPECT_EQ(s.find('\n'), s.size() - 1) << s;
    EXPECT_EQ(s.substr(s.rfind('\r')), "\rRebuilding verdata... [##############################] 100%\n");
}

TEST(TerminalSinksTest, IdleIsAStatusLikeAnyOther) {
    std::ostringstream err;
    TerminalSinks sinks(err, true, "f");
    sinks.setStatusText("Sorting blocks...");
    sinks.setRange(4);
    sinks.setPosition(2);
    sinks.setStatusText("Idle");
    sinks.setPosition(3);
    EXPECT_EQ(err.str().find('\n'), std::string::npos) << err.str();  // the line goes on
    const std::string s = err.str();
    EXPECT_EQ(s.substr(s.rfind('\r')), "\rIdle [######################........]  75%");
}

TEST(TerminalSinksTest, AMessageEndsTheProgressLineFirst) {
    std::ostringstream err;
    TerminalSinks sinks(err, true, "f");
    sinks.setStatusText("Joining blocks...");
    sinks.setRange(0);
    sinks.showError("Verdata patching failed!");
    const std::string s = err.str();
    EXPECT_EQ(s.substr(s.find('\n')), "\nblockarc: f: verdata patching failed\n");
    EXPECT_EQ(s.substr(s.rfind('\r')).find("\rJoining blocks... [") , 0u);
}

}  // namespace

namespace {

// The line fills the terminal's width less its last column, whatever the
// status text; on a resize it is drawn again at the next position, at the
// new width, even when the percentage has not moved.
TEST(TerminalSinksTest, TheLineFitsTheTerminalAndFollowsAResize) {
    int columns = 40;
    std::ostringstream err;
    TerminalSinks sinks(err, true, "f", [&columns] { return columns; });
    // The last drawn line, without its "\r".
    auto lastLine = [&err] {
        const std::string s = err.str();
        return s.substr(s.rfind('\r') + 1);
    };

    sinks.setStatusText("Sorting blocks...");
    sinks.setRange(100);
    sinks.setPosition(50);
    EXPECT_EQ(lastLine(), "Sorting blocks... [#######.......]  50%");
    EXPECT_EQ(lastLine().size(), 39u);

    columns = 100;
    sinks.setPosition(50);  // nothing has changed yet
    EXPECT_EQ(lastLine().size(), 39u);
    blockarc::noteTerminalResized();
    sinks.setPosition(50);
    EXPECT_EQ(lastLine().size(), 99u);
    EXPECT_EQ(lastLine().substr(0, 19), "Sorting blocks... [");

    // Narrower than text and bar: the text is cut, the bar keeps ten columns,
    // and what the wider line left is blanked only up to the new width.
    columns = 25;
    blockarc::noteTerminalResized();
    sinks.setPosition(50);
    EXPECT_EQ(lastLine(), "Sortin [#####.....]  50%");
    EXPECT_EQ(lastLine().size(), 24u);
}

}  // namespace
