#include "LookSupport.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QSet>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <vector>

namespace rvlook {

namespace {

std::vector<QPointer<QTimer>>& armedTimers() {
    static std::vector<QPointer<QTimer>> timers;
    return timers;
}

QWidget* openModal(const std::function<bool(QWidget*)>& isWanted) {
    if (QWidget* modal = QApplication::activeModalWidget();
        modal && modal->isVisible() && isWanted(modal))
        return modal;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && w->isModal() && isWanted(w)) return w;
    }
    return nullptr;
}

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
    auto* timer = new QTimer(qApp);
    timer->setInterval(10);
    const QDeadlineTimer deadline(lifetime);
    QObject::connect(timer, &QTimer::timeout, timer,
                     [timer, deadline, isWanted, action = std::move(action)] {
                         if (deadline.hasExpired()) {
                             timer->stop();
                             timer->deleteLater();
                             return;
                         }
                         QWidget* dialog = openModal(isWanted);
                         if (!dialog) return;
                         // Stopped first: the action runs nested event loops of its own.
                         timer->stop();
                         timer->deleteLater();
                         action(dialog);
                     });
    timer->start();
    auto& armed = armedTimers();
    std::erase_if(armed, [](const QPointer<QTimer>& t) { return t.isNull(); });
    armed.emplace_back(timer);
}

void DisarmAll() {
    for (const QPointer<QTimer>& timer : armedTimers()) {
        if (timer) {
            timer->stop();
            timer->deleteLater();
        }
    }
    armedTimers().clear();
}

}   // namespace rvlook
