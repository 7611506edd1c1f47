// Runs blockarc in the test's own process, with its streams captured. For
// tests that link blockarc_lib.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "archive/file_system.h"
#include "cli/blockarc.h"

namespace testing_support {

struct BlockarcResult {
    int status;
    std::string out;
    std::string err;
};

// blockarc ARGS...; errIsTerminal makes standard error count as a terminal.
inline BlockarcResult blockarc(std::vector<std::string> args, bool errIsTerminal = false) {
    args.insert(args.begin(), "blockarc");
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    const int status = blockarc::blockarcMain(static_cast<int>(argv.size()), argv.data(), out, err,
                                              errIsTerminal);
    return {status, out.str(), err.str()};
}

// blockarc ARGS... with the streams that are terminals as given.
inline BlockarcResult blockarcOn(blockarc::Terminals terminals, std::vector<std::string> args) {
    args.insert(args.begin(), "blockarc");
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    const int status = blockarc::blockarcMain(static_cast<int>(argv.size()), argv.data(), out, err,
                                              std::move(terminals), archive::FileSystem::system());
    return {status, out.str(), err.str()};
}

// blockarc ARGS... with its output files going through fs.
inline BlockarcResult blockarcWith(archive::FileSystem& fs, std::vector<std::string> args) {
    args.insert(args.begin(), "blockarc");
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    const int status = blockarc::blockarcMain(static_cast<int>(argv.size()), argv.data(), out, err,
                                              false, fs);
    return {status, out.str(), err.str()};
}

// blockarc ARGS..., in-process, under a watchdog: a run that has not ended
// after limit (it waits on a pipe, or reads a device without end) ends the
// whole test program with a message instead of hanging the suite.
inline BlockarcResult blockarcWithin(std::chrono::seconds limit, std::vector<std::string> args) {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::string command = "blockarc";
    for (const auto& a : args) command += " " + a;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(mutex);
        if (!ended.wait_for(lock, limit, [&] { return done; })) {
            std::fprintf(stderr, "%s: still running after %lld s\n", command.c_str(),
                         static_cast<long long>(limit.count()));
            std::fflush(stderr);
            std::_Exit(124);
        }
    });
    BlockarcResult result = blockarc(std::move(args));
    {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    ended.notify_one();
    watchdog.join();
    return result;
}

}  // namespace testing_support
