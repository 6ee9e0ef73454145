/*
 * Lets a test act as the user of a window while running on the same UI thread. A modal dialog
 * holds the test inside the call that opened it, so the answer is armed beforehand as a polling
 * timer, which fires in the dialog's own event loop. Watches claim the message boxes they take,
 * and the dialog guard fails the test and closes message boxes and prompts that stay unanswered.
 * The lists behind this have no lock, so the helpers belong on the UI thread, once the application
 * object exists.
 */
#include "GuiTest.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <string>
#include <vector>

namespace rvgui {

namespace {

constexpr int kPollMs = 10;

// Timers started by poll, kept so that disarmAll can stop them. The pointers turn null when a
// timer is deleted, so the list never holds a dangling one.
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
        // Expiry is silent: the step is not called again and no failure is reported here. A caller
        // who needs one has to notice that nothing happened.
        if (deadline.hasExpired()) {
            timer->stop();
            // Deleted later, not at once: this lambda belongs to the timer's connection and is
            // still running.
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
    // Drops the timers that have finished, so the list doesn't grow with each helper call.
    std::erase_if(armed, [](const QPointer<QTimer>& t) { return t.isNull(); });
    armed.emplace_back(timer);
    return timer;
}

// Prefers the active modal dialog, as that is the one taking input; the search through the other
// top-level windows finds a visible dialog that is not the active modal one. Null if there is
// none.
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
    // Without a usable button box the button is found by its exact label, so a translated or "&OK"
    // label would not match.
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
    // ADD_FAILURE records the failure and goes on, so the reject below is still reached.
    ADD_FAILURE() << "the prompt has no button "
                  << (which == QDialogButtonBox::Ok ? "OK" : "Cancel");
    dialog->reject();
}

}   // namespace

// Checks the condition before running any events, so one that already holds returns at once. When
// the time is up it is checked a last time, and that result is returned.
bool waitUntil(std::function<bool()> cond, std::chrono::milliseconds timeout) {
    const QDeadlineTimer deadline(timeout);
    while (!cond()) {
        if (deadline.hasExpired()) return cond();
        // One short turn of a real event loop: reacts to events as they arrive, no spinning.
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
        // Qt holds back a deleteLater made outside this nested loop until control returns to the
        // outer one. Sending these events explicitly lets a condition that waits for an object's
        // deletion come true.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

// Handles what is due now and returns as soon as a round finds no more events. It doesn't wait for
// timers due later; waitUntil is for those.
void settle() {
    // Bounded: a timer that is due every time would otherwise keep this turning.
    for (int round = 0; round < 100; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (!QAbstractEventDispatcher::instance()->processEvents(QEventLoop::AllEvents)) return;
    }
}

void clickButton(QAbstractButton* button) {
    // A fatal assertion leaves only this function: the calling test goes on, without the click.
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
}

void typeText(QWidget* w, const QString& text) {
    // Goes by code point, so a character outside the basic plane, two QChars in the string, is
    // typed as one key.
    for (const char32_t cp : text.toUcs4()) {
        if (cp >= 0x20 && cp < 0x7f) {
            QTest::keyClick(w, static_cast<char>(cp));
            continue;
        }
        // Characters beyond printable ASCII have no matching char for keyClick, so they are sent
        // as an unknown key carrying the text. For "aЗ" the "a" takes the branch above and "З"
        // (U+0417) this one.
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
                // Cleared first, so that an active dialog the caller doesn't want is never handed
                // to the action when the search finds no other.
                modal = nullptr;
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (w->isVisible() && w->isModal() && isWanted(w)) {
                        modal = w;
                        break;
                    }
            }
            if (!modal) return false;
            // Runs at most once: returning true afterwards makes poll drop the timer. The action
            // may itself run an event loop, as poll has stopped the timer meanwhile.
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
    // The text is captured by value because the lambda runs after this function has returned, when
    // the prompt opens.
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
        // Typed keys can be refused or altered by the field. The mismatch is reported, then the
        // text is set directly so that the prompt still gets the intended answer and the test can
        // go on.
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

namespace {

// The boxes a watch has taken: no other watch takes them, and the guard leaves them to it.
std::vector<QPointer<QMessageBox>>& claimedBoxes() {
    // Weak pointers: once a box is deleted its entry is null, so a new box at the same address is
    // not mistaken for a claimed one.
    static std::vector<QPointer<QMessageBox>> boxes;
    return boxes;
}

bool claimed(const QWidget* w) {
    auto& boxes = claimedBoxes();
    // Removing the null entries also keeps a null w from matching one of them.
    std::erase_if(boxes, [](const QPointer<QMessageBox>& b) { return b.isNull(); });
    return std::any_of(boxes.begin(), boxes.end(),
                       [w](const QPointer<QMessageBox>& b) { return b.data() == w; });
}

QMessageBox* unclaimedBox() {
    auto wanted = [](QWidget* w) -> QMessageBox* {
        auto* box = qobject_cast<QMessageBox*>(w);
        return box && box->isVisible() && !claimed(box) ? box : nullptr;
    };
    // The active modal box comes first, so with nested boxes the one that can take a click is
    // found. A claimed box is passed over, which leaves the next box to the next watch.
    if (QMessageBox* box = wanted(QApplication::activeModalWidget())) return box;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (QMessageBox* box = wanted(w)) return box;
    return nullptr;
}

std::string testName() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Timers can fire while no test is running, when there is no current test to name.
    if (!info) return "(outside a test)";
    return std::string(info->test_suite_name()) + "." + info->name();
}

// Gives "title: text", with the class name in place of an empty title: an untitled box saying "x"
// becomes "QMessageBox: x". Other dialogs give only the title or class name.
QString describe(QWidget* w) {
    QString text;
    if (auto* box = qobject_cast<QMessageBox*>(w))
        text = box->text();
    else if (auto* prompt = qobject_cast<QInputDialog*>(w))
        text = prompt->labelText();
    const QString name = w->windowTitle().isEmpty()
                             ? QString::fromLatin1(w->metaObject()->className())
                             : w->windowTitle();
    return text.isEmpty() ? name : name + QStringLiteral(": ") + text;
}

// Closes a dialog whatever it does with its buttons: hiding a dialog ends its exec().
void forceClose(QWidget* w) {
    if (auto* dialog = qobject_cast<QDialog*>(w)) {
        dialog->reject();
        // A dialog may override reject() and stay open, so hiding it is the second resort.
        if (dialog->isVisible()) dialog->hide();
    } else {
        w->close();
        if (w->isVisible()) w->hide();
    }
}

void press(QMessageBox* box) {
    const auto buttons = box->buttons();
    // Without buttons there is no place to click, so the box is rejected instead.
    if (buttons.isEmpty()) {
        box->reject();
        return;
    }
    QAbstractButton* first = buttons.first();
    // A button not laid out yet has no area a click could land in: press it directly.
    if (first->isVisible() && !first->rect().isEmpty())
        clickButton(first);
    else
        first->click();
}

}   // namespace

// Shared by the watch and its polling step. The box's details are copied into seen because the box
// may be deleted before wait() reads them; seenBox is separate from box for the same reason, as
// box then turns null.
struct MessageBoxWatch::State {
    QPointer<QTimer> timer;
    QPointer<QMessageBox> box;
    bool seenBox = false;
    bool done = false;   // seen and closed
    int presses = 0;
    QDeadlineTimer closeBy;
    QDeadlineTimer pressAgainAt;
    DialogSeen seen;
};

MessageBoxWatch watchNextMessageBox() {
    auto state = std::make_shared<MessageBoxWatch::State>();
    // Only the watch owns the state. A strong pointer in the timer would keep the state alive
    // after its watch.
    std::weak_ptr<MessageBoxWatch::State> weak = state;
    state->timer = poll(
        [weak] {
            // Held for the whole step: press() can run a nested loop in which the watch itself is
            // destroyed.
            auto s = weak.lock();
            if (!s) return true;   // the watch is gone
            if (!s->seenBox) {
                QMessageBox* box = unclaimedBox();
                if (!box) return false;
                // Claimed and recorded before the press, since event loops run during it: other
                // watches and the guard must already leave this box alone, and wait() must already
                // find it.
                claimedBoxes().emplace_back(box);
                s->box = box;
                s->seenBox = true;
                s->seen.title = box->windowTitle();
                s->seen.text = box->text();
                s->seen.icon = box->icon();
                for (QAbstractButton* b : box->buttons())
                    s->seen.buttons << b->text();
                s->closeBy = QDeadlineTimer(kCloseBound);
                s->pressAgainAt = QDeadlineTimer(500ms);
                ++s->presses;
                press(box);   // may return only once the next box closed (nested loops)
            }
            // A null pointer means the box was deleted, an invisible one that it was closed;
            // either ends the watch.
            if (!s->box || !s->box->isVisible()) {
                s->done = true;
                return true;
            }
            if (s->closeBy.hasExpired()) {
                ADD_FAILURE() << testName() << ": the message box \"" << s->seen.title.toStdString()
                              << ": " << s->seen.text.toStdString() << "\" was still open "
                              << kCloseBound.count() << " ms after it was pressed (" << s->presses
                              << " presses); closed by force";
                forceClose(s->box);
                s->done = true;
                return true;
            }
            // A press can come to nothing, so it is repeated every 500 ms until the box closes or
            // closeBy passes.
            if (s->pressAgainAt.hasExpired()) {
                s->pressAgainAt = QDeadlineTimer(500ms);
                ++s->presses;
                press(s->box);
            }
            return false;
        },
        std::chrono::hours(1));
    return MessageBoxWatch(std::move(state));
}

// Ends the polling, so a box opened after the watch is gone isn't pressed. The timer is deleted
// later because this may run inside its own step.
MessageBoxWatch::~MessageBoxWatch() {
    if (state_ && state_->timer) {
        state_->timer->stop();
        state_->timer->deleteLater();
    }
}

// With a positive timeout, waits for a box to appear, reports a failure if none does, then waits
// for it to close. With zero it only returns what has been seen so far, which is how tests check
// that no box opened.
std::optional<DialogSeen> MessageBoxWatch::wait(std::chrono::milliseconds timeout) {
    if (!state_) return std::nullopt;
    if (timeout > 0ms) {
        if (!waitUntil([&] { return state_->seenBox; }, timeout)) {
            ADD_FAILURE() << testName() << ": no message box appeared within " << timeout.count()
                          << " ms";
            return std::nullopt;
        }
        // Its own bound (kCloseBound) ends the watch; this only waits for that.
        waitUntil([&] { return state_->done; }, kCloseBound + 5s);
    }
    if (!state_->seenBox) return std::nullopt;
    return state_->seen;
}

int MessageBoxWatch::presses() const {
    return state_ ? state_->presses : 0;
}

// The wait starts here, so the box must be open already or be opened by an event. A box opened by
// the caller's next statement would come too late.
std::optional<DialogSeen> closeNextMessageBox(std::chrono::milliseconds timeout) {
    return watchNextMessageBox().wait(timeout);
}

namespace {

std::chrono::milliseconds& guardBound() {
    static std::chrono::milliseconds bound = 60s;
    return bound;
}

struct Unanswered {
    QPointer<QWidget> dialog;
    QDeadlineTimer failAt;
};

}   // namespace

void setUnansweredDialogBound(std::chrono::milliseconds bound) {
    // Counts for dialogs noticed from now on; those the guard already follows keep their deadline.
    guardBound() = bound;
}

std::chrono::milliseconds unansweredDialogBound() {
    return guardBound();
}

void installDialogGuard() {
    static QPointer<QTimer> guard;
    if (guard) return;
    // Not added to armedTimers, so disarmAll between tests leaves the guard running.
    guard = new QTimer(qApp);
    guard->setInterval(100);
    auto open = std::make_shared<std::vector<Unanswered>>();
    QObject::connect(guard, &QTimer::timeout, guard, [open] {
        // A dialog that was closed or claimed is forgotten, so if it's shown again it gets the
        // full time anew.
        std::erase_if(*open, [](const Unanswered& u) {
            return u.dialog.isNull() || !u.dialog->isVisible() || claimed(u.dialog);
        });
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (!w->isVisible() || claimed(w)) continue;
            if (!qobject_cast<QMessageBox*>(w) && !qobject_cast<QInputDialog*>(w)) continue;
            const bool known = std::any_of(open->begin(), open->end(),
                                           [w](const Unanswered& u) { return u.dialog == w; });
            // The time runs from the first round that sees the dialog, so with the 60 s bound it
            // is closed up to about two rounds of 100 ms later.
            if (!known) open->push_back({w, QDeadlineTimer(guardBound())});
        }
        // Taken out first: closing one ends its exec(), which may run this timer again.
        std::vector<QPointer<QWidget>> expired;
        std::erase_if(*open, [&](const Unanswered& u) {
            if (!u.failAt.hasExpired()) return false;
            expired.push_back(u.dialog);
            return true;
        });
        for (const QPointer<QWidget>& w : expired) {
            // Closing an earlier dialog may have deleted this one.
            if (!w) continue;
            ADD_FAILURE() << testName() << ": the dialog \"" << describe(w).toStdString()
                          << "\" stayed open " << guardBound().count()
                          << " ms with nothing to answer it; closed by the test program";
            forceClose(w);
        }
    });
    guard->start();
}

QStringList closeOpenDialogs() {
    QStringList left;
    // Collected before any is closed, since closing runs handlers that can open, close or delete
    // other windows. Unlike the guard, this takes every visible QDialog and modal window, claimed
    // or not.
    std::vector<QPointer<QWidget>> dialogs;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible()) continue;
        if (qobject_cast<QDialog*>(w) || w->isModal()) dialogs.emplace_back(w);
    }
    if (QWidget* modal = QApplication::activeModalWidget();
        modal && modal->isVisible() &&
        std::none_of(dialogs.begin(), dialogs.end(), [modal](const auto& d) { return d == modal; }))
        dialogs.emplace_back(modal);
    for (const QPointer<QWidget>& w : dialogs) {
        if (!w) continue;
        // Described before it is closed, as closing may delete it.
        left << describe(w);
        forceClose(w);
    }
    return left;
}

// Stops the watches too: one still held afterwards keeps what it has seen but takes no further
// box. deleteLater leaves the list unchanged during the loop.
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
