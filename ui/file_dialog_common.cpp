// The part of the file dialogs that every back end shares: filters, the
// presenter in use and the remembered name.
#include "ui/application.h"
#include "ui/dialog_template.h"
#include "ui/file_dialog.h"
#include "ui/native_dialogs.h"

namespace ui {
namespace {

// Read at each run and not owned, so an installed presenter has to stay alive until another one,
// or null, replaces it.
FileDialogPresenter* current = nullptr;

}  // namespace

std::vector<FileFilter> parseFileFilter(std::string_view filter) {
    std::vector<FileFilter> out;
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start < filter.size()) {
        const std::size_t bar = filter.find('|', start);
        // Text after the last bar still counts as a part. When the text ends with a bar, the loop
        // stops there and adds no empty part.
        if (bar == std::string_view::npos) {
            parts.emplace_back(filter.substr(start));
            break;
        }
        parts.emplace_back(filter.substr(start, bar - start));
        start = bar + 1;
    }
    // Parts are taken in pairs, so "a|b|c" yields just {a, b}. Writing the test as i + 1 < size
    // also avoids the unsigned wrap that size - 1 would give for an empty list.
    for (std::size_t i = 0; i + 1 < parts.size(); i += 2) out.push_back({parts[i], parts[i + 1]});
    return out;
}

std::string qtNameFilter(const FileFilter& filter) {
    std::string patterns = filter.pattern;
    for (char& c : patterns)
        if (c == ';') c = ' ';
    return filter.description + " (" + patterns + ")";
}

FileDialogPresenter* setFileDialogPresenter(FileDialogPresenter* presenter) {
    FileDialogPresenter* previous = current;
    current = presenter;
    // The caller can pass this back later to restore the earlier presenter.
    return previous;
}

std::optional<std::filesystem::path> chooseFolder(std::string_view caption,
                                                  const std::filesystem::path& start) {
    FileDialogRequest request;
    request.folder = true;
    request.caption = std::string(caption);
    request.initialPath = start;
    FileDialogPresenter& presenter = current ? *current : nativeFileDialogs();
    return presenter.run(request);
}

FileDialog::FileDialog(bool open, std::string defaultExtension, std::string fileName,
                       unsigned flags, std::string_view filter, Dialog* parent)
    : open_(open),
      defaultExtension_(std::move(defaultExtension)),
      flags_(flags),
      filters_(parseFileFilter(filter)),
      parent_(parent),
      path_(fileName) {}

int FileDialog::DoModal() {
    FileDialogRequest request;
    request.open = open_;
    // The main window is looked up at each run, not when the FileDialog is constructed.
    request.owner = parent_ ? parent_ : mainWindow();
    request.filters = filters_;
    request.flags = flags_;
    request.defaultExtension = defaultExtension_;
    request.initialPath = path_;
    // The folder applies only while path_ is a bare name: "/data" and "a.txt" start at
    // "/data/a.txt". Once "/tmp/b.txt" has been chosen, its own folder is used.
    if (!folder_.empty() && !path_.has_parent_path()) request.initialPath = folder_ / path_;
    FileDialogPresenter& presenter = current ? *current : nativeFileDialogs();
    std::optional<std::filesystem::path> chosen = presenter.run(request);
    if (!chosen) return kIdCancel;
    // Assigned only after a confirmed run; the next run starts from it.
    path_ = *chosen;
    return kIdOk;
}

}  // namespace ui
