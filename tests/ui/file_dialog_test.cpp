// File dialogs: Windows-style filters turned into Qt's, the name chosen last
// time offered again, and a typed name returned exactly as typed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QListView>
#include <QTreeView>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <sys/stat.h>
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "ui/dialog_template.h"
#include "ui/file_dialog.h"
#include "ui/testing/scripted.h"

namespace {

TEST(FileDialog, FiltersBecomeQtNameFilters) {
    struct Case {
        std::string filter;
        std::vector<std::string> qt;
    };
    const Case cases[] = {
        // The description keeps its trailing blank.
        {"Verdata |verdata.mul|", {"Verdata  (verdata.mul)"}},
        {"Text file (*.txt)|*.txt|", {"Text file (*.txt) (*.txt)"}},
        {"Archives|*.mul;*.bak|All files|*.*|", {"Archives (*.mul *.bak)", "All files (*.*)"}},
        {"No closing bar|*.mul", {"No closing bar (*.mul)"}},
        {"Description only|", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        std::vector<std::string> qt;
        for (const ui::FileFilter& f : ui::parseFileFilter(c.filter)) qt.push_back(ui::qtNameFilter(f));
        EXPECT_EQ(qt, c.qt);
    }
}

TEST(FileDialog, TheInitialFolderHoldsOnlyUntilTheUserChoosesAFile) {
    ui::testing::ScriptedFileDialogs dialogs;
    ui::FileDialog save(false, "", "verdata.txt", ui::kOverwritePrompt, "Text file (*.txt)|*.txt|");
    dialogs.answers = {std::nullopt, std::filesystem::path("/elsewhere/r.txt"), std::nullopt};

    save.SetInitialFolder("/games/client");
    EXPECT_EQ(save.DoModal(), ui::kIdCancel);
    EXPECT_EQ(save.DoModal(), ui::kIdOk);
    // A chosen file wins over the folder.
    save.SetInitialFolder("/games/other");
    EXPECT_EQ(save.DoModal(), ui::kIdCancel);

    ASSERT_EQ(dialogs.requests.size(), 3u);
    EXPECT_EQ(dialogs.requests[0].initialPath, std::filesystem::path("/games/client/verdata.txt"));
    EXPECT_EQ(dialogs.requests[1].initialPath, std::filesystem::path("/games/client/verdata.txt"));
    EXPECT_EQ(dialogs.requests[2].initialPath, std::filesystem::path("/elsewhere/r.txt"));
}

TEST(FileDialog, EachRunStartsWithTheNameChosenLastTime) {
    ui::testing::ScriptedFileDialogs dialogs;
    ui::FileDialog save(false, "", "verdata.txt", ui::kHideReadOnly | ui::kOverwritePrompt,
                        "Text file (*.txt)|*.txt|");
    dialogs.answers = {std::filesystem::path("/games/report.log"), std::nullopt, std::nullopt};

    EXPECT_EQ(save.DoModal(), ui::kIdOk);
    EXPECT_EQ(save.GetPathName(), "/games/report.log");
    // Cancel keeps the remembered name.
    EXPECT_EQ(save.DoModal(), ui::kIdCancel);
    EXPECT_EQ(save.GetPathName(), "/games/report.log");
    EXPECT_EQ(save.DoModal(), ui::kIdCancel);

    ASSERT_EQ(dialogs.requests.size(), 3u);
    EXPECT_EQ(dialogs.requests[0].initialPath, "verdata.txt");
    EXPECT_EQ(dialogs.requests[1].initialPath, "/games/report.log");
    EXPECT_EQ(dialogs.requests[2].initialPath, "/games/report.log");
    const ui::FileDialogRequest& first = dialogs.requests[0];
    EXPECT_FALSE(first.open);
    EXPECT_EQ(first.flags, ui::kHideReadOnly | ui::kOverwritePrompt);
    EXPECT_EQ(first.defaultExtension, "");
    ASSERT_EQ(first.filters.size(), 1u);
    EXPECT_EQ(first.filters[0].description, "Text file (*.txt)");
    EXPECT_EQ(first.filters[0].pattern, "*.txt");
}

// The real dialog, driven as a user would: type a name, press Open or Save.
struct Typed {
    bool seen = false;
    bool nonNative = false;
    QStringList nameFilters;
    QString defaultSuffix;
    QString startName;
    bool initialSelected = false;
};

void typeIntoNextFileDialog(const QString& name, bool startFileExists, Typed& out) {
    QTimer::singleShot(0, [name, startFileExists, &out] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        out.seen = true;
        out.nonNative = dialog->testOption(QFileDialog::DontUseNativeDialog);
        out.nameFilters = dialog->nameFilters();
        out.defaultSuffix = dialog->defaultSuffix();
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        auto* list = dialog->findChild<QListView*>(QStringLiteral("listView"));
        if (!edit || !list) {
            dialog->reject();
            return;
        }
        out.startName = edit->text();
        // As a user would: wait until the folder is listed (and an existing
        // start file selected), then type over the name and press Enter.
        dialog->activateWindow();
        (void)QTest::qWaitForWindowActive(dialog);
        if (startFileExists)
            (void)QTest::qWaitFor([list] { return list->selectionModel()->hasSelection(); }, 5000);
        out.initialSelected = list->selectionModel()->hasSelection();
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, name);
        QTest::keyClick(edit, Qt::Key_Return);
        if (dialog->isVisible()) dialog->reject();
    });
}

TEST(FileDialog, RealDialogReturnsATypedNameAsTyped) {
    testing_support::TempDir dir;
    testing_support::writeFile(dir / "verdata.mul", std::string("x"));
    struct Case {
        const char* name;
        bool open;
        const char* filter;
        const char* initial;
        const char* typed;
    };
    const Case cases[] = {
        // Open accepts a file that does not exist, outside the filter.
        {"open, missing file", true, "Verdata |verdata.mul|", "verdata.mul", "other.mul"},
        // Save adds no extension from the filter.
        {"save, other extension", false, "Text file (*.txt)|*.txt|", "verdata.txt", "report.log"},
        {"save, no extension", false, "Text file (*.txt)|*.txt|", "verdata.txt", "report"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui::FileDialog fileDialog(c.open, "", (dir.path() / c.initial).string(), ui::kHideReadOnly, c.filter);
        Typed typed;
        typeIntoNextFileDialog(QString::fromUtf8(c.typed), c.open, typed);
        ASSERT_EQ(fileDialog.DoModal(), ui::kIdOk);
        ASSERT_TRUE(typed.seen);
        EXPECT_TRUE(typed.nonNative);
        EXPECT_EQ(typed.defaultSuffix, QString());
        EXPECT_EQ(typed.startName, QString::fromUtf8(c.initial));
        EXPECT_EQ(typed.initialSelected, c.open);
        ASSERT_EQ(typed.nameFilters.size(), 1);
        // Qt folds runs of blanks in a filter; the list shows the description.
        EXPECT_EQ(typed.nameFilters[0],
                  QString::fromStdString(ui::qtNameFilter(ui::parseFileFilter(c.filter)[0])).simplified());
        EXPECT_EQ(fileDialog.GetPathName(), dir.path() / c.typed);
    }
}

// What the real dialog listed in a folder: each name's Type text, and
// whether its Size, Type and Date columns are as wide as their contents.
struct Listing {
    bool seen = false;
    std::map<QString, QString> types;
    std::vector<std::pair<int, int>> widthAndNeed;  // columns 1 to 3
};

void readNextFileDialogListing(const QStringList& names, Listing& out) {
    QTimer::singleShot(0, [names, &out] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        out.seen = true;
        auto* model = dialog->findChild<QFileSystemModel*>();
        auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
        if (model && view) {
            const QString folder = dialog->directory().absolutePath();
            auto typeOf = [model, folder](const QString& name) {
                return model->index(folder + QLatin1Char('/') + name, 2).data().toString();
            };
            // The listing and the types arrive from Qt's worker thread.
            (void)QTest::qWaitFor([&] {
                for (const QString& name : names)
                    if (typeOf(name).isEmpty()) return false;
                return true;
            }, 5000);
            QCoreApplication::processEvents();
            for (const QString& name : names) out.types[name] = typeOf(name);
            for (int column = 1; column <= 3; ++column) {
                int need = view->header()->sectionSizeHint(column);
                for (const QString& name : names) {
                    const QModelIndex index = model->index(folder + QLatin1Char('/') + name, column);
                    need = std::max(need, view->fontMetrics().horizontalAdvance(index.data().toString()));
                }
                out.widthAndNeed.emplace_back(view->columnWidth(column), need);
            }
        }
        // Escape, as a user would.
        QTest::keyClick(dialog, Qt::Key_Escape);
        if (dialog->isVisible()) dialog->reject();
    });
}

// A file dialog names the type of what it lists from the name alone: it
// never reads a file, since reading a special file (a FIFO, /proc/kmsg, a
// device) may never return and would hang the dialog for good.
TEST(FileDialog, ListsSpecialFilesWithoutReadingAnyFile) {
    testing_support::TempDir dir;
    ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0600), 0);
    // Contents of a PNG picture under a name that says nothing of it.
    testing_support::writeFile(dir / "noext", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    testing_support::writeFile(dir / "verdata.mul", std::string(64, '\0'));
    ui::FileDialog dialog(false, "", (dir.path() / "report.txt").string(), ui::kHideReadOnly, "All files|*|");
    Listing listing;
    readNextFileDialogListing({"pipe", "noext", "verdata.mul"}, listing);
    EXPECT_EQ(dialog.DoModal(), ui::kIdCancel);
    ASSERT_TRUE(listing.seen);
    ASSERT_EQ(listing.types.size(), 3u);
    EXPECT_FALSE(listing.types["pipe"].isEmpty());
    EXPECT_FALSE(listing.types["noext"].isEmpty());
    EXPECT_FALSE(listing.types["noext"].contains(QStringLiteral("PNG"), Qt::CaseInsensitive))
        << listing.types["noext"].toStdString();
    for (std::size_t i = 0; i < listing.widthAndNeed.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "column " << i + 1);
        EXPECT_GE(listing.widthAndNeed[i].first, listing.widthAndNeed[i].second);
    }
}

}  // namespace
