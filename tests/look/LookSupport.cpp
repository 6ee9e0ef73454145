#include "LookSupport.h"

#include "GuiTest.h"

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QSet>
#include <QTest>
#include <QWidget>
#include <QWindow>


namespace rvlook {

namespace {

QScreen* screenOf(const QWidget* w) {
    QScreen* s = w ? w->screen() : nullptr;
    return s ? s : QGuiApplication::primaryScreen();
}

}   // namespace

QString ScreenshotDir() {
    QString dir = QStringLiteral(RV_SCREENSHOT_DIR);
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
    return screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
}

QRect AreaOf(const QWidget* window, const QWidget* dialog) {
    const QRect main = window->window()->frameGeometry();
    const QRect box = dialog->window()->frameGeometry();
    return main.intersects(box) ? main | box : box;
}

bool Activate(QWidget* w, std::chrono::milliseconds timeout) {
    QWidget* window = w->window();
    window->activateWindow();
    return QTest::qWaitForWindowActive(window, static_cast<int>(timeout.count()));
}

bool Save(const QImage& image, const QString& name) {
    return !image.isNull() &&
           image.save(ScreenshotDir() + QLatin1Char('/') + name + QStringLiteral(".png"), "PNG");
}

int DistinctColours(const QImage& image, int limit) {
    QSet<QRgb> seen;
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

void DisarmAll() { rvgui::disarmAll(); }

}   // namespace rvlook
