#pragma once

// Helpers for GUI tests that act as a person on the real windows (offscreen platform).
// UI thread only.
//
// A click that opens a modal dialog returns only when the dialog has closed, so whatever
// answers the dialog must be armed before the click: the helpers below poll from a timer
// on the UI thread, which keeps firing inside the dialog's own event loop.

#include <QMessageBox>
#include <QRect>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>

class QAbstractButton;
class QInputDialog;
class QWidget;

namespace rvgui {

using namespace std::chrono_literals;

/// Pumps the Qt event loop (posted events, timers, deferred deletes, the workers'
/// synchronous calls) until cond() holds or timeout has passed; returns cond().
bool waitUntil(std::function<bool()> cond, std::chrono::milliseconds timeout);

/// Delivers everything already queued for the UI thread (posted events, the workers'
/// synchronous calls, due timers, deferred deletes, and what delivering them queues in turn),
/// then returns. For "nothing else happens" checks after an action: it waits for the queue,
/// not for a time.
void settle();

/// A left mouse click in the middle of the button, sent through the application's event
/// dispatch (and so through its exception guard).
void clickButton(QAbstractButton* button);

/// Types text into w one key press at a time (characters outside ASCII as key events
/// carrying the character, as an input method delivers them).
void typeText(QWidget* w, const QString& text);

/// When a visible modal window that isWanted opens, runs action on it from a timer on the UI
/// thread (it keeps firing inside other event loops). action must close it. Gives up quietly
/// after lifetime; disarmAll drops it.
void whenModalOpens(std::function<bool(QWidget*)> isWanted, std::function<void(QWidget*)> action,
                    std::chrono::milliseconds lifetime = 30s);

/// When the next prompt (a QInputDialog, e.g. InputQuery's) is open, runs action on it.
/// Gives up quietly after lifetime.
void onNextPrompt(std::function<void(QInputDialog*)> action,
                  std::chrono::milliseconds lifetime = 30s);
/// When the next prompt opens: selects its field, types text and presses OK.
void answerNextPrompt(const QString& text);
/// When the next prompt opens: presses Cancel.
void cancelNextPrompt();

struct DialogSeen {
    QString title, text;
    QStringList buttons;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

/// Watches for the next modal QMessageBox from now on that no other watch has taken: records it
/// and presses its first button, then keeps watching until the box has closed (pressing again
/// every half second). A box still open kCloseBound after its first press fails the running
/// test, naming the box's text, and is closed by force. Arm it before the action that opens
/// the box; wait() afterwards.
class MessageBoxWatch {
public:
    struct State;
    explicit MessageBoxWatch(std::shared_ptr<State> state) : state_(std::move(state)) {}
    MessageBoxWatch(MessageBoxWatch&&) = default;
    MessageBoxWatch& operator=(MessageBoxWatch&&) = default;
    /// Stops watching.
    ~MessageBoxWatch();

    /// The box seen so far, if any (after wait(0ms): was one pressed meanwhile). With a
    /// timeout, pumps events until the box has been seen and closed; a box that does not
    /// appear within it fails the running test (non-fatal) and gives nullopt.
    std::optional<DialogSeen> wait(std::chrono::milliseconds timeout);

    /// How many times the box was pressed (0 while none was seen).
    int presses() const;

private:
    std::shared_ptr<State> state_;
};
MessageBoxWatch watchNextMessageBox();

/// How long a pressed box may stay open before its watch fails the test and closes it.
inline constexpr std::chrono::milliseconds kCloseBound = 5s;

/// watchNextMessageBox().wait(timeout): for a box opened from a timer or a worker's
/// synchronous call while this waits.
std::optional<DialogSeen> closeNextMessageBox(std::chrono::milliseconds timeout);

/// The guard of the GUI test programs (GuiMain.cpp) against a test that waits forever in a
/// dialog nobody answers. While a test runs, a message box or prompt that no watch or prompt
/// action took and that stays open for the bound (default 60 s) fails the test, naming the
/// dialog, and is closed so that the test goes on. installDialogGuard() starts it.
void installDialogGuard();
void setUnansweredDialogBound(std::chrono::milliseconds bound);
std::chrono::milliseconds unansweredDialogBound();

/// Closes every visible dialog (top-level QDialog or modal window other than the main form)
/// and returns a description of each ("title: text"), for a test's end: what a test left
/// open. The guard fails the test with them.
QStringList closeOpenDialogs();

/// Drops every armed prompt action (for a test's tear-down, so a prompt that never opened
/// is not answered in the next test).
void disarmAll();

}   // namespace rvgui

// Readable values in GoogleTest failure messages (found by argument-dependent lookup).
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QStringList& list, std::ostream* os) {
    *os << '{';
    for (qsizetype i = 0; i < list.size(); ++i)
        *os << (i ? ", \"" : "\"") << list[i].toStdString() << '"';
    *os << '}';
}
inline void PrintTo(const QRect& r, std::ostream* os) {
    *os << "QRect(" << r.x() << ", " << r.y() << ", " << r.width() << ", " << r.height() << ')';
}
