#include "ui/file_dialog.h"

#include <QFileDialog>
#include <QString>
#include <QStringList>

#include "ui/application.h"
#include "ui/dialog.h"
#include "ui/dialog_template.h"

namespace ui {
namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

class QtFileDialogs final : public FileDialogPresenter {
public:
    std::optional<std::filesystem::path> run(const FileDialogRequest& request) override {
        QFileDialog dialog(request.owner ? request.owner->window() : nullptr);
        // Qt's own widget everywhere, so every platform behaves alike.
        dialog.setOption(QFileDialog::DontUseNativeDialog, true);
        // The list shows the descriptions only, as the programs wrote them.
        dialog.setOption(QFileDialog::HideNameFilterDetails, true);
        dialog.setAcceptMode(request.open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
        // Open accepts the name of a file that does not exist.
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setOption(QFileDialog::DontConfirmOverwrite,
                         request.open || !(request.flags & kOverwritePrompt));
        dialog.setDefaultSuffix(qs(request.defaultExtension));
        QStringList filters;
        for (const FileFilter& filter : request.filters) filters << qs(qtNameFilter(filter));
        if (!filters.isEmpty()) dialog.setNameFilters(filters);
        if (!request.initialPath.empty()) {
            if (request.initialPath.has_parent_path())
                dialog.setDirectory(QString::fromStdU16String(request.initialPath.parent_path().u16string()));
            dialog.selectFile(QString::fromStdU16String(request.initialPath.filename().u16string()));
        }
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        const QStringList chosen = dialog.selectedFiles();
        if (chosen.isEmpty()) return std::nullopt;
        return std::filesystem::path(chosen.front().toStdU16String());
    }
};

QtFileDialogs& realDialogs() {
    static QtFileDialogs dialogs;
    return dialogs;
}

FileDialogPresenter* current = nullptr;

}  // namespace

std::vector<FileFilter> parseFileFilter(std::string_view filter) {
    std::vector<FileFilter> out;
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start < filter.size()) {
        const std::size_t bar = filter.find('|', start);
        if (bar == std::string_view::npos) {
            parts.emplace_back(filter.substr(start));
            break;
        }
        parts.emplace_back(filter.substr(start, bar - start));
        start = bar + 1;
    }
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
    return previous;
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
    request.owner = parent_ ? parent_ : mainWindow();
    request.filters = filters_;
    request.flags = flags_;
    request.defaultExtension = defaultExtension_;
    request.initialPath = path_;
    FileDialogPresenter& presenter = current ? *current : realDialogs();
    std::optional<std::filesystem::path> chosen = presenter.run(request);
    if (!chosen) return kIdCancel;
    path_ = *chosen;
    return kIdOk;
}

}  // namespace ui
