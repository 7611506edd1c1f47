// The common file dialogs of Windows (GetOpenFileNameW, GetSaveFileNameW),
// in the Explorer style, with the programs' filters and names; the folder
// chooser is the system's item dialog (IFileOpenDialog with
// FOS_PICKFOLDERS).
#include "ui/win32/win.h"
#include <commdlg.h>
#include <shobjidl.h>

#include <array>

#include "ui/dialog.h"
#include "ui/file_dialog.h"
#include "ui/native_dialogs.h"
#include "ui/win32/wide.h"

namespace ui {
namespace {

// The dialog's name buffer: a path of at most 259 characters.
constexpr std::size_t kNameCapacity = MAX_PATH;

// "description\0pattern\0...\0\0", as OPENFILENAMEW wants the filter.
std::wstring filterString(const std::vector<FileFilter>& filters) {
    std::wstring out;
    for (const FileFilter& filter : filters) {
        out += win32::widen(filter.description);
        out += L'\0';
        out += win32::widen(filter.pattern);
        out += L'\0';
    }
    out += L'\0';
    return out;
}

// Releases a COM interface at the end of a scope.
template <typename T>
struct Released {
    T* p = nullptr;
    ~Released() {
        if (p) p->Release();
    }
};

std::optional<std::filesystem::path> pickFolder(const FileDialogRequest& request) {
    Released<IFileOpenDialog> dialog;
    if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                reinterpret_cast<void**>(&dialog.p))))
        return std::nullopt;
    FILEOPENDIALOGOPTIONS options = 0;
    (void)dialog.p->GetOptions(&options);
    (void)dialog.p->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST |
                               FOS_NOCHANGEDIR);
    if (!request.caption.empty()) (void)dialog.p->SetTitle(win32::widen(request.caption).c_str());
    if (!request.initialPath.empty()) {
        Released<IShellItem> start;
        if (SUCCEEDED(SHCreateItemFromParsingName(request.initialPath.wstring().c_str(), nullptr, IID_IShellItem,
                                                  reinterpret_cast<void**>(&start.p))))
            (void)dialog.p->SetFolder(start.p);
    }
    if (FAILED(dialog.p->Show(request.owner ? request.owner->window() : nullptr))) return std::nullopt;  // cancelled
    Released<IShellItem> chosen;
    if (FAILED(dialog.p->GetResult(&chosen.p))) return std::nullopt;
    PWSTR name = nullptr;
    if (FAILED(chosen.p->GetDisplayName(SIGDN_FILESYSPATH, &name)) || !name) return std::nullopt;
    std::filesystem::path folder(name);
    CoTaskMemFree(name);
    return folder;
}

class Win32FileDialogs final : public FileDialogPresenter {
public:
    std::optional<std::filesystem::path> run(const FileDialogRequest& request) override {
        if (request.folder) return pickFolder(request);
        std::array<wchar_t, kNameCapacity> name{};
        std::wstring folder;
        std::wstring initialName;
        if (!request.initialPath.empty()) {
            initialName = request.initialPath.filename().wstring();
            if (request.initialPath.has_parent_path()) folder = request.initialPath.parent_path().wstring();
        }
        // The dialog has the old path limit, and a longer start folder
        // crashes some versions of it: it starts where it likes instead.
        if (folder.size() >= kNameCapacity) folder.clear();
        if (initialName.size() < name.size()) initialName.copy(name.data(), initialName.size());
        const std::wstring filter = filterString(request.filters);
        const std::wstring extension = win32::widen(request.defaultExtension);

        OPENFILENAMEW ofn{};
        ofn.lStructSize = sizeof ofn;
        ofn.hwndOwner = request.owner ? request.owner->window() : nullptr;
        ofn.lpstrFilter = request.filters.empty() ? nullptr : filter.c_str();
        ofn.nFilterIndex = 1;
        ofn.lpstrFile = name.data();
        ofn.nMaxFile = static_cast<DWORD>(name.size());
        ofn.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
        ofn.lpstrDefExt = extension.empty() ? nullptr : extension.c_str();
        ofn.Flags = OFN_EXPLORER | OFN_NOCHANGEDIR | OFN_ENABLESIZING;
        if (request.flags & kHideReadOnly) ofn.Flags |= OFN_HIDEREADONLY;
        if (!request.open && (request.flags & kOverwritePrompt)) ofn.Flags |= OFN_OVERWRITEPROMPT;

        const BOOL chosen = request.open ? GetOpenFileNameW(&ofn) : GetSaveFileNameW(&ofn);
        if (!chosen) return std::nullopt;  // cancelled, or a name longer than the buffer
        return std::filesystem::path(std::wstring(name.data()));
    }
};

}  // namespace

FileDialogPresenter& nativeFileDialogs() {
    static Win32FileDialogs dialogs;
    return dialogs;
}

}  // namespace ui
