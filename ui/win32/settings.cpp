// Settings as string values in the registry, under
// HKEY_CURRENT_USER\Software\blocktools\<program>.
#include "ui/settings.h"

#include "ui/win32/win.h"

#include <string>

#include "ui/win32/wide.h"

namespace ui {
namespace {

std::wstring keyOf(std::string_view program) { return L"Software\\blocktools\\" + win32::widen(program); }

}  // namespace

// Asks for the size first, then reads into a buffer of that size. A missing value, one that is not
// REG_SZ, or one that has grown between the two calls yields nullopt; a stored empty string yields
// an empty string.
std::optional<std::string> readUserSetting(std::string_view program, std::string_view name) {
    const std::wstring key = keyOf(program);
    const std::wstring value = win32::widen(name);
    DWORD bytes = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), value.c_str(), RRF_RT_REG_SZ, nullptr, nullptr, &bytes) !=
            ERROR_SUCCESS ||
        bytes < sizeof(wchar_t))
        return std::nullopt;
    std::wstring text(bytes / sizeof(wchar_t), L'\0');
    if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), value.c_str(), RRF_RT_REG_SZ, nullptr, text.data(), &bytes) !=
        ERROR_SUCCESS)
        return std::nullopt;
    // The byte count includes the terminator: "abc" is 8 bytes, so 4 characters, cut here to 3.
    text.resize(wcsnlen(text.c_str(), bytes / sizeof(wchar_t)));
    return win32::narrow(text);
}

bool writeUserSetting(std::string_view program, std::string_view name, std::string_view value) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, keyOf(program).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    const std::wstring text = win32::widen(value);
    // The status is kept so that the key is closed on failure too. REG_SZ data is counted in bytes
    // with its NUL, so "abc" stores 8.
    const LSTATUS stored =
        RegSetValueExW(key, win32::widen(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    return stored == ERROR_SUCCESS;
}

}  // namespace ui
