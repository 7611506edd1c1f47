// The common file dialogs: Open and Save.
//
// A FileDialog is made once with its settings and may run many times; each
// run starts with the name chosen last time (or the initial name). Filters
// are given as Windows-style strings, "description|pattern|" repeated; a
// filter only narrows the listing, and any name the user types is returned
// as typed (no default extension is added). The Open dialog accepts the
// name of a file that does not exist; the Save dialog asks before it
// overwrites a file when overwritePrompt is set.
//
// Dialogs run through a FileDialogPresenter. The default one on Windows is
// the system's common dialog (GetOpenFileNameW, GetSaveFileNameW); with Qt
// it is Qt's own dialog widget, the same on every platform. A test installs
// its own (see ui/testing/scripted.h).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ui {

class Dialog;

struct FileFilter {
    std::string description;  // as given, blanks kept
    std::string pattern;      // one or more patterns separated by ";"
};

// Splits "desc|pattern|desc|pattern|" into its entries. A trailing entry
// without a pattern is dropped.
std::vector<FileFilter> parseFileFilter(std::string_view filter);

// A filter entry as Qt spells it: "description (pattern)", with the
// patterns separated by blanks.
std::string qtNameFilter(const FileFilter& filter);

enum FileDialogFlags : unsigned {
    kHideReadOnly = 1u << 0,     // no "open as read-only" choice
    kOverwritePrompt = 1u << 1,  // Save: ask before replacing a file
};

struct FileDialogRequest {
    bool open = true;  // Open or Save
    Dialog* owner = nullptr;
    std::vector<FileFilter> filters;
    unsigned flags = 0;
    std::string defaultExtension;   // empty: none
    std::filesystem::path initialPath;  // the name to start with; may be empty or a bare name
    // A folder chooser instead: lists folders only, returns the folder
    // chosen; initialPath is the folder to start in.
    bool folder = false;
    std::string caption;  // empty: the toolkit's own
};

class FileDialogPresenter {
public:
    virtual ~FileDialogPresenter() = default;
    // Runs the dialog modally; the chosen full path, or nothing when the
    // user cancelled.
    virtual std::optional<std::filesystem::path> run(const FileDialogRequest& request) = 0;
};

// Installs a presenter (not owned) and returns the previous one; nullptr
// restores the real dialogs.
FileDialogPresenter* setFileDialogPresenter(FileDialogPresenter* presenter);

// Asks for a folder, starting in start, with no owner window; the chosen
// folder, or nothing when the user cancelled.
std::optional<std::filesystem::path> chooseFolder(std::string_view caption,
                                                  const std::filesystem::path& start);

class FileDialog {
public:
    // open: an Open dialog, else a Save dialog. defaultExtension: added to
    // a typed name without one (empty: nothing is added). fileName: the
    // initial name. filter: "desc|pattern|...". parent: the owner; without
    // one the application's main window owns the dialog when it runs.
    FileDialog(bool open, std::string defaultExtension, std::string fileName, unsigned flags,
               std::string_view filter, Dialog* parent = nullptr);

    // Runs the dialog; kIdOk when a name was chosen, else kIdCancel (and
    // the remembered name is unchanged).
    int DoModal();

    // The full path chosen in the last confirmed run (or the initial name
    // before any).
    std::filesystem::path GetPathName() const { return path_; }

    // The folder a run starts in while no name has been chosen yet (the
    // initial name is a bare one); once the user has chosen a file, runs
    // start beside it. Empty: the toolkit's choice.
    void SetInitialFolder(std::filesystem::path folder) { folder_ = std::move(folder); }

    const std::vector<FileFilter>& filters() const { return filters_; }

private:
    bool open_;
    std::string defaultExtension_;
    unsigned flags_;
    std::vector<FileFilter> filters_;
    Dialog* parent_;
    std::filesystem::path path_;
    std::filesystem::path folder_;
};

}  // namespace ui
