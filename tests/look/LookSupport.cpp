/*
 * Takes pictures of live Qt windows from the screen and measures the colours in them. A caller
 * normally exposes and repaints a window, then grabs it, then hands the image to the colour
 * helpers, whose areas and points are in that image's own coordinates. Nothing is remembered
 * between calls, and the modal dialog functions pass straight on to rvgui. Failing to expose,
 * activate or save comes back as false, so the caller decides whether to stop.
 */
#include "LookSupport.h"

#include "GuiTest.h"

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QHash>
#include <QPixmap>
#include <QScreen>
#include <QSet>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace rvlook {

namespace {

// Falls back to the primary screen both for a null w and for a widget that reports no screen.
QScreen* screenOf(const QWidget* w) {
    QScreen* s = w ? w->screen() : nullptr;
    return s ? s : QGuiApplication::primaryScreen();
}

}   // namespace

QString ScreenshotDir() {
    QString dir = QStringLiteral(RV_SCREENSHOT_DIR);
    // mkpath also succeeds when the directory exists, so repeated calls do no harm.
    QDir().mkpath(dir);
    return dir;
}

bool OnXServer() {
    return QGuiApplication::platformName() == QStringLiteral("xcb");
}

bool ShowOnScreen(QWidget* w, std::chrono::milliseconds timeout) {
    QWidget* window = w->window();
    if (!QTest::qWaitForWindowExposed(window, static_cast<int>(timeout.count()))) return false;
    // Paints into the backing store and flushes it to the X window now; a grab that follows
    // on the same connection is answered after the flush.
    window->repaint();
    return true;
}

QImage GrabWindow(QWidget* w) {
    QWidget* window = w->window();
    return screenOf(window)->grabWindow(window->winId()).toImage();
}

QImage GrabScreenArea(const QRect& area) {
    QScreen* screen = QGuiApplication::primaryScreen();
    // Window id 0 selects the whole screen, so area is an offset into the primary screen, not into
    // a window.
    return screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
}

QRect AreaOf(const QWidget* window, const QWidget* dialog) {
    const QRect main = window->window()->frameGeometry();
    const QRect box = dialog->window()->frameGeometry();
    // The union is the bounding rectangle: 707x342 at (0, 0) with 200x100 at (600, 300) gives
    // 800x400 at (0, 0).
    return main.intersects(box) ? main | box : box;
}

bool Activate(QWidget* w, std::chrono::milliseconds timeout) {
    QWidget* window = w->window();
    window->activateWindow();
    return QTest::qWaitForWindowActive(window, static_cast<int>(timeout.count()));
}

bool Save(const QImage& image, const QString& name) {
    // A null image stops here, before the directory is created.
    return !image.isNull() &&
           image.save(ScreenshotDir() + QLatin1Char('/') + name + QStringLiteral(".png"), "PNG");
}

int DistinctColours(const QImage& image, int limit) {
    QSet<QRgb> seen;
    // RGB32 stores one 32-bit QRgb per pixel, which the cast of the scan line below relies on.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x) {
            seen.insert(line[x]);
            if (seen.size() >= limit) return limit;
        }
    }
    return static_cast<int>(seen.size());
}

void WhenModalOpens(const std::function<bool(QWidget*)>& isWanted,
                    std::function<void(QWidget*)> action, std::chrono::milliseconds lifetime) {
    rvgui::whenModalOpens(isWanted, std::move(action), lifetime);
}

void DisarmAll() {
    rvgui::disarmAll();
}

namespace {

double Linear(int channel) {
    // Maps 0-255 to linear light in 0-1; channel 10 is 0.0392, under the threshold, and gives
    // about 0.003.
    const double c = channel / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double Luminance(const QColor& c) {
    // The weights add up to 1, so white yields 1 and black 0.
    return 0.2126 * Linear(c.red()) + 0.7152 * Linear(c.green()) + 0.0722 * Linear(c.blue());
}

}   // namespace

double ContrastRatio(const QColor& a, const QColor& b) {
    const double la = Luminance(a), lb = Luminance(b);
    // The order of a and b does not matter; black and white give 1.05 / 0.05 = 21, equal colours
    // 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor DominantColour(const QImage& image, const QRect& area) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    QHash<QRgb, int> counts;
    // Clipped to the image; if nothing is left, the loops do not run and the result is black.
    const QRect r = area & rgb.rect();
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            ++counts[rgb.pixel(x, y) | 0xff000000u];
    QRgb best = 0;
    int most = -1;
    // Hash order is unspecified, so between equally frequent colours either may win.
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            best = it.key();
        }
    return QColor::fromRgb(best);
}

QColor InkColour(const QImage& image, const QRect& area, const QColor& background) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    const QRect r = area & rgb.rect();
    QColor ink = background;
    // 1.0 is the lowest possible ratio, so an area of plain background returns background itself.
    double most = 1.0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor c = QColor::fromRgb(rgb.pixel(x, y));
            if (const double k = ContrastRatio(c, background); k > most) {
                most = k;
                ink = c;
            }
        }
    return ink;
}

QColor PixelAt(const QImage& image, const QPoint& p) {
    // Unlike the area helpers this does not clip: p must lie inside image.
    return QColor::fromRgb(image.pixel(p));
}

}   // namespace rvlook
