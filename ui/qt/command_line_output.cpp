// The command line's answers and errors on a system where every program
// has its standard streams.
#include <iostream>

#include "ui/command_line.h"

namespace ui {

void tellCommandLine(std::string_view, std::string_view text, bool error) {
    (error ? std::cerr : std::cout) << text << '\n' << std::flush;
}

}  // namespace ui
