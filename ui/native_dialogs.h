// The real message boxes and file dialogs of the back end in use, which
// showMessage() and FileDialog run when no test presenter is installed.
#pragma once

#include "ui/file_dialog.h"
#include "ui/message_box.h"

namespace ui {

MessageBoxPresenter& nativeMessageBoxes();
FileDialogPresenter& nativeFileDialogs();

}  // namespace ui
