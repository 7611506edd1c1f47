// UTF-8 inside the program, UTF-16 at every Windows call.
#pragma once

#include <string>
#include <string_view>

namespace ui::win32 {

// Invalid UTF-8 (or UTF-16) turns into replacement characters, never into
// a truncated string.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

}  // namespace ui::win32
