#pragma once

// Modal prompts and dialogs. UI thread only.

#include <QString>

#include <functional>

class QDialog;
class QWidget;

/// The window a dialog belongs to: the open modal dialog, else the active window, else the
/// main window while it shows (the focus may be elsewhere, or no window manager gave it back
/// when a dialog closed); null when there is none.
QWidget* DialogParent();

/// Runs a dialog made on the heap modally and deletes it afterwards. It is held behind a guard
/// meanwhile: its parent may be freed while it is open, and it with it. True when it was
/// accepted and still exists; `onAccepted` then runs first, while the dialog can still be read.
bool ExecOwned(QDialog* dialog, const std::function<void()>& onAccepted = {});

/// Asks for one line of text: a modal dialog titled caption, with prompt above a line edit
/// that starts with value, and the buttons "OK" and "Cancel". On OK returns true and value
/// holds the answer; on Cancel, Esc or closing the window returns false and leaves value
/// unchanged. The dialog's object name is "InputQuery".
bool InputQuery(const QString& caption, const QString& prompt, QString& value);
