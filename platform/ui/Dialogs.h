#pragma once

// Modal prompts. UI thread only.

#include <QString>

/// Asks for one line of text: a modal dialog titled caption, with prompt above a line edit
/// that starts with value, and the buttons "OK" and "Cancel". On OK returns true and value
/// holds the answer; on Cancel, Esc or closing the window returns false and leaves value
/// unchanged. The dialog's object name is "InputQuery".
bool InputQuery(const QString& caption, const QString& prompt, QString& value);
