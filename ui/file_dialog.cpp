#include "ui/file_dialog.h"

#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QIcon>
#include <QMimeDatabase>
#include <QTreeView>
#include <QString>
#include <QStringList>

#include "ui/application.h"
#include "ui/dialog.h"
#include "ui/dialog_template.h"
#include "ui/input_gate.h"

namespace ui {
namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// Icons and type names from the name alone. Qt's own provider reads the
// first bytes of every regular file it lists to guess its type, and a read
// from a special file that looks regular (/proc/kmsg) or from a device
// never returns, which hangs the dialog for good.
class NameOnlyIconProvider final : public QFileIconProvider {
public:
    QIcon icon(IconType type) const override { return QFileIconProvider::icon(type); }
    QIcon icon(const QFileInfo& info) const override {
        if (info.isDir()) return QFileIconProvider::icon(Folder);
        const QIcon plain = QFileIconProvider::icon(File);
        if (!info.isFile()) return plain;
        const QMimeType mime = mimeTypes_.mimeTypeForFile(info, QMimeDatabase::MatchExtension);
        return QIcon::fromTheme(mime.iconName(), QIcon::fromTheme(mime.genericIconName(), plain));
    }
    QString type(const QFileInfo& info) const override {
        // Folders, links to nowhere and special files: Qt names them
        // without opening them.
        if (!info.isFile()) return QFileIconProvider::type(info);
        const QMimeType mime = mimeTypes_.mimeTypeForFile(info, QMimeDatabase::MatchExtension);
        return mime.comment().isEmpty() ? mime.name() : mime.comment();
    }

private:
    QMimeDatabase mimeTypes_;
};

// The detail view's Size, Type and Date columns grow to what they show as
// the listing (and Qt's details of each file, which come later) arrive; they
// never shrink under the user's eyes.
void fitDetailColumns(QFileDialog& dialog) {
    auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    auto* model = dialog.findChild<QFileSystemModel*>();
    if (!view || !model) return;
    auto fit = [view] {
        for (int column = 1; column <= 3; ++column) {
            const int before = view->columnWidth(column);
            view->resizeColumnToContents(column);
            if (view->columnWidth(column) < before) view->setColumnWidth(column, before);
        }
    };
    QObject::connect(model, &QFileSystemModel::directoryLoaded, view, fit);
    QObject::connect(model, &QAbstractItemModel::dataChanged, view, fit);
}

class QtFileDialogs final : public FileDialogPresenter {
public:
    std::optional<std::filesystem::path> run(const FileDialogRequest& request) override {
        NameOnlyIconProvider icons;  // outlives the dialog, which uses it to the end
        QFileDialog dialog(request.owner ? request.owner->window() : nullptr);
        // Qt's own widget everywhere, so every platform behaves alike.
        dialog.setOption(QFileDialog::DontUseNativeDialog, true);
        // The list shows the descriptions only, as the programs wrote them.
        dialog.setOption(QFileDialog::HideNameFilterDetails, true);
        dialog.setIconProvider(&icons);
        fitDetailColumns(dialog);
        if (!request.caption.empty()) dialog.setWindowTitle(QString::fromStdString(request.caption));
        if (request.folder) {
            dialog.setFileMode(QFileDialog::Directory);
            dialog.setOption(QFileDialog::ShowDirsOnly, true);
            if (!request.initialPath.empty())
                dialog.setDirectory(QString::fromStdU16String(request.initialPath.u16string()));
            const NormalCursorWhileModal arrow;
            if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
            return std::filesystem::path(dialog.selectedFiles().front().toStdU16String());
        }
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
        const NormalCursorWhileModal arrow;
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

std::optional<std::filesystem::path> chooseFolder(std::string_view caption,
                                                  const std::filesystem::path& start) {
    FileDialogRequest request;
    request.folder = true;
    request.caption = std::string(caption);
    request.initialPath = start;
    FileDialogPresenter& presenter = current ? *current : realDialogs();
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
