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
#include "ui/native_dialogs.h"
#include "ui/qt/input_gate.h"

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

}  // namespace

FileDialogPresenter& nativeFileDialogs() {
    static QtFileDialogs dialogs;
    return dialogs;
}

}  // namespace ui
