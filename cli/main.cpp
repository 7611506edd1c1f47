#include <iostream>

#include "cli/blockarc.h"

#ifdef _WIN32
#include <io.h>
#define BLOCK_ISATTY(fd) _isatty(fd)
#else
#include <unistd.h>
#define BLOCK_ISATTY(fd) isatty(fd)
#endif

int main(int argc, char** argv) {
    return blockarc::blockarcMain(argc, argv, std::cout, std::cerr, BLOCK_ISATTY(2) != 0);
}
