/*
 * Runs a file dialog request in a modal QFileDialog and hands back the chosen path, or nothing.
 * The request is turned into the widget's settings before exec(), and the result is read from the
 * widget afterwards.
 */
#include "ui/file_dialog.h"

#include <QFileDialog>
#include <QString>
#include <QStringList>

#include "ui/application.h"
#include "ui/dialog.h"
#include "ui/dialog_template.h"
#include "ui/native_dialogs.h"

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
        // The option is a negative one, so the test is inverted: Save asks only when
        // kOverwritePrompt is set, and Open does not ask whatever the flags say.
        dialog.setOption(QFileDialog::DontConfirmOverwrite,
                         request.open || !(request.flags & kOverwritePrompt));
        dialog.setDefaultSuffix(qs(request.defaultExtension));
        QStringList filters;
        for (const FileFilter& filter : request.filters) filters << qs(qtNameFilter(filter));
        if (!filters.isEmpty()) dialog.setNameFilters(filters);
        if (!request.initialPath.empty()) {
            // A bare name has no parent path and leaves the folder to Qt. Otherwise the folder is
            // set first, so the bare file name is then selected inside it.
            if (request.initialPath.has_parent_path())
                dialog.setDirectory(QString::fromStdU16String(request.initialPath.parent_path().u16string()));
            dialog.selectFile(QString::fromStdU16String(request.initialPath.filename().u16string()));
        }
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        const QStringList chosen = dialog.selectedFiles();
        if (chosen.isEmpty()) return std::nullopt;
        // Paths cross between Qt and std::filesystem as UTF-16, so names outside the local 8-bit
        // encoding survive.
        return std::filesystem::path(chosen.front().toStdU16String());
    }
};

}  // namespace

FileDialogPresenter& nativeFileDialogs() {
    static QtFileDialogs dialogs;
    return dialogs;
}

}  // namespace ui
