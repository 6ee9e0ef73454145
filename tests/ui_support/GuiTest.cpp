#include "GuiTest.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <vector>

namespace rvgui {

namespace {

constexpr int kPollMs = 10;

std::vector<QPointer<QTimer>>& armedTimers() {
    static std::vector<QPointer<QTimer>> timers;
    return timers;
}

// Calls step every kPollMs on the UI thread until it returns true or lifetime has passed.
QTimer* poll(std::function<bool()> step, std::chrono::milliseconds lifetime) {
    auto* timer = new QTimer(qApp);
    timer->setInterval(kPollMs);
    const QDeadlineTimer deadline(lifetime);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, deadline, step = std::move(step)] {
        if (deadline.hasExpired()) {
            timer->stop();
            timer->deleteLater();
            return;
        }
        // Stopped before the step: the step may run a nested event loop.
        timer->stop();
        if (step())
            timer->deleteLater();
        else
            timer->start();
    });
    timer->start();
    auto& armed = armedTimers();
    std::erase_if(armed, [](const QPointer<QTimer>& t) { return t.isNull(); });
    armed.emplace_back(timer);
    return timer;
}

template <class Dialog>
Dialog* openDialog() {
    if (auto* modal = qobject_cast<Dialog*>(QApplication::activeModalWidget());
        modal && modal->isVisible())
        return modal;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* d = qobject_cast<Dialog*>(w); d && d->isVisible()) return d;
    }
    return nullptr;
}

QAbstractButton* promptButton(QInputDialog* dialog, QDialogButtonBox::StandardButton which) {
    if (auto* box = dialog->findChild<QDialogButtonBox*>()) {
        if (QAbstractButton* b = box->button(which)) return b;
    }
    const QString text =
        which == QDialogButtonBox::Ok ? QStringLiteral("OK") : QStringLiteral("Cancel");
    for (auto* b : dialog->findChildren<QPushButton*>()) {
        if (b->text() == text) return b;
    }
    return nullptr;
}

// Never leaves the prompt open: a test blocked in the click that opened it would hang.
void pressOrReject(QInputDialog* dialog, QDialogButtonBox::StandardButton which) {
    if (QAbstractButton* b = promptButton(dialog, which)) {
        clickButton(b);
        return;
    }
    ADD_FAILURE() << "the prompt has no button "
                  << (which == QDialogButtonBox::Ok ? "OK" : "Cancel");
    dialog->reject();
}

}   // namespace

bool waitUntil(std::function<bool()> cond, std::chrono::milliseconds timeout) {
    const QDeadlineTimer deadline(timeout);
    while (!cond()) {
        if (deadline.hasExpired()) return cond();
        // One short turn of a real event loop: reacts to events as they arrive, no spinning.
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

void settle() {
    // Bounded: a timer that is due every time would otherwise keep this turning.
    for (int round = 0; round < 100; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (!QAbstractEventDispatcher::instance()->processEvents(QEventLoop::AllEvents)) return;
    }
}

void clickButton(QAbstractButton* button) {
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
}

void typeText(QWidget* w, const QString& text) {
    for (const char32_t cp : text.toUcs4()) {
        if (cp >= 0x20 && cp < 0x7f) {
            QTest::keyClick(w, static_cast<char>(cp));
            continue;
        }
        const QString ch = QString::fromUcs4(&cp, 1);
        QTest::sendKeyEvent(QTest::Press, w, Qt::Key_unknown, ch, Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, w, Qt::Key_unknown, ch, Qt::NoModifier);
    }
}

void whenModalOpens(std::function<bool(QWidget*)> isWanted, std::function<void(QWidget*)> action,
                    std::chrono::milliseconds lifetime) {
    poll(
        [isWanted = std::move(isWanted), action = std::move(action)] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!(modal && modal->isVisible() && isWanted(modal))) {
                modal = nullptr;
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (w->isVisible() && w->isModal() && isWanted(w)) {
                        modal = w;
                        break;
                    }
            }
            if (!modal) return false;
            action(modal);
            return true;
        },
        lifetime);
}

void onNextPrompt(std::function<void(QInputDialog*)> action, std::chrono::milliseconds lifetime) {
    poll(
        [action = std::move(action)] {
            QInputDialog* dialog = openDialog<QInputDialog>();
            if (!dialog) return false;
            action(dialog);
            return true;
        },
        lifetime);
}

void answerNextPrompt(const QString& text) {
    onNextPrompt([text](QInputDialog* dialog) {
        auto* edit = dialog->findChild<QLineEdit*>();
        if (!edit) {
            ADD_FAILURE() << "the prompt has no line edit";
            dialog->reject();
            return;
        }
        edit->setFocus();
        edit->selectAll();   // a person clears the field, then types
        QTest::keyClick(edit, Qt::Key_Backspace);
        typeText(edit, text);
        if (edit->text() != text) {
            ADD_FAILURE() << "typing into the prompt gave '" << edit->text().toStdString()
                          << "' instead of '" << text.toStdString() << "'";
            edit->setText(text);
        }
        pressOrReject(dialog, QDialogButtonBox::Ok);
    });
}

void cancelNextPrompt() {
    onNextPrompt([](QInputDialog* dialog) { pressOrReject(dialog, QDialogButtonBox::Cancel); });
}

struct MessageBoxWatch::State {
    QPointer<QTimer> timer;
    bool done = false;
    DialogSeen seen;
};

MessageBoxWatch watchNextMessageBox() {
    auto state = std::make_shared<MessageBoxWatch::State>();
    std::weak_ptr<MessageBoxWatch::State> weak = state;
    state->timer = poll(
        [weak] {
            auto s = weak.lock();
            if (!s) return true;   // the watch is gone
            QMessageBox* box = openDialog<QMessageBox>();
            if (!box) return false;
            s->seen.title = box->windowTitle();
            s->seen.text = box->text();
            s->seen.icon = box->icon();
            const auto buttons = box->buttons();
            for (QAbstractButton* b : buttons)
                s->seen.buttons << b->text();
            s->done = true;
            if (!buttons.isEmpty())
                clickButton(buttons.first());
            else
                box->reject();
            return true;
        },
        std::chrono::hours(1));
    return MessageBoxWatch(std::move(state));
}

MessageBoxWatch::~MessageBoxWatch() {
    if (state_ && state_->timer) {
        state_->timer->stop();
        state_->timer->deleteLater();
    }
}

std::optional<DialogSeen> MessageBoxWatch::wait(std::chrono::milliseconds timeout) {
    if (!state_) return std::nullopt;
    if (!waitUntil([&] { return state_->done; }, timeout)) return std::nullopt;
    return state_->seen;
}

std::optional<DialogSeen> closeNextMessageBox(std::chrono::milliseconds timeout) {
    return watchNextMessageBox().wait(timeout);
}

void disarmAll() {
    for (const QPointer<QTimer>& timer : armedTimers()) {
        if (timer) {
            timer->stop();
            timer->deleteLater();
        }
    }
    armedTimers().clear();
}

}   // namespace rvgui
