#pragma once

// Pictures of the real windows as a real X server shows them. UI thread only.
//
// The look tests run on Qt's xcb platform under Xvfb: a grab asks the X server for the
// pixels of a window (or of an area of the screen), so a picture shows what a person would
// see, fonts and style included. Sizes and places are compared, pixels are not: fonts differ
// between machines.

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>

#include <chrono>
#include <functional>

class QWidget;

namespace rvlook {

using namespace std::chrono_literals;

/// Where the pictures go: <build dir>/screenshots, created on first use.
QString ScreenshotDir();

/// True when the application runs on an X server (Qt's xcb platform).
bool OnXServer();

/// Waits until the top-level window of w is mapped and exposed, then paints it at once, so
/// the X server holds its current pixels.
bool ShowOnScreen(QWidget* w, std::chrono::milliseconds timeout = 10s);

/// The pixels of w's top-level window, from the X server.
QImage GrabWindow(QWidget* w);
/// The pixels of an area of the screen (global coordinates), from the X server.
QImage GrabScreenArea(const QRect& area);
/// The screen area for a picture of dialog: together with the window it belongs to when it
/// sits over that window, else the dialog alone.
QRect AreaOf(const QWidget* window, const QWidget* dialog);

/// Makes w's window the active one, as a person's click on it would, and waits for it.
bool Activate(QWidget* w, std::chrono::milliseconds timeout = 10s);

/// Saves image as <ScreenshotDir()>/<name>.png; false on failure.
bool Save(const QImage& image, const QString& name);

/// Number of distinct colours in image (stops counting at limit). A window grabbed before
/// it was painted comes back in one colour.
int DistinctColours(const QImage& image, int limit = 64);

/// When the next visible modal dialog of type Dialog opens (a prompt, a message box), runs
/// action on it from a timer on the UI thread, which keeps firing inside the dialog's own
/// event loop. action must close the dialog. Gives up quietly after lifetime.
void WhenModalOpens(const std::function<bool(QWidget*)>& isWanted,
                    std::function<void(QWidget*)> action, std::chrono::milliseconds lifetime = 30s);

template <class Dialog>
void WhenOpens(std::function<void(Dialog*)> action, std::chrono::milliseconds lifetime = 30s) {
    WhenModalOpens([](QWidget* w) { return qobject_cast<Dialog*>(w) != nullptr; },
                   [action = std::move(action)](QWidget* w) { action(qobject_cast<Dialog*>(w)); },
                   lifetime);
}

/// Drops every armed action (a test's tear-down).
void DisarmAll();

/// WCAG 2 contrast ratio of two colours (1 … 21): relative luminances, lighter first,
/// (L1 + 0.05) / (L2 + 0.05). Text wants 4.5, controls and focus marks 3.
double ContrastRatio(const QColor& a, const QColor& b);

/// The colour covering most pixels of area in image (a cell's fill, a groove).
QColor DominantColour(const QImage& image, const QRect& area);

/// The pixel of area that stands out most from background (text: a fully covered pixel of a
/// glyph's stroke, whose colour is the text colour).
QColor InkColour(const QImage& image, const QRect& area, const QColor& background);

/// The colour of one pixel.
QColor PixelAt(const QImage& image, const QPoint& p);

}   // namespace rvlook
