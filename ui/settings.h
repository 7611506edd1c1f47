// Per-user settings of the desktop programs: a few named texts that last
// from one run to the next, such as the game folder the patcher worked in.
//
// Where they live: on Windows, string values under
// HKEY_CURRENT_USER\Software\blocktools\<program>; elsewhere the file
// <config>/blocktools/<program>.conf, where <config> is $XDG_CONFIG_HOME
// when it names an absolute folder, else ~/.config. The file is replaced as
// a whole (written beside it, then renamed), so a failed write leaves the
// previous settings as they were.
//
// A setting is only ever a convenience: a value that cannot be read is
// absent, and a failed write is reported but stops nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ui {

// The value of name for program, or nothing when it was never stored or
// cannot be read.
std::optional<std::string> readUserSetting(std::string_view program, std::string_view name);

// Stores value (UTF-8) as name for program; true when it is stored.
bool writeUserSetting(std::string_view program, std::string_view name, std::string_view value);

}  // namespace ui
