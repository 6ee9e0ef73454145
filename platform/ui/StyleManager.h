#pragma once

// Visual styles carried inside the program as resources (":/styles/*.qss"). UI thread only,
// after Application->Initialize.

#include <QString>
#include <QStringList>

/// A style is a style sheet whose leading comment names it ("@name Onyx Blue") and gives
/// its palette ("@palette Window #1e2a3a", "@palette Disabled.Text #6b7a8c"). Applying it
/// sets the Qt style "Fusion", the palette and the style sheet for the whole application.
/// "Windows" is the look the application started with.
class TStyleManager {
public:
    /// Applies the style whose name matches without regard to letter case and returns true.
    /// When there is none: with showErrorDialog, a modal error dialog with the text
    /// "Style '<name>' not found" and one button "Close"; the current look stays; false.
    static bool TrySetStyle(const QString& name, bool showErrorDialog = true);
    /// "Windows" first, then the embedded styles in resource order.
    static QStringList StyleNames();
    /// The name of the style applied last ("Windows" before any).
    static QString ActiveStyleName();
};
