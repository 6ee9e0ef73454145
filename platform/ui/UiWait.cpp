#include "ui/UiWait.h"

#include "data/UiWait.h"
#include "rtl/Thread.h"
#include "ui/Application.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <deque>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

namespace rvui {
namespace {

// ---- which input is kept ------------------------------------------------------------------

enum class Kind { Pass, Keep, Drop };

// Input that makes a window act is kept for afterwards; input that only shows where the
// pointer is (hover, moves without a button) is dropped, since it is stale by then. The
// ShortcutOverride query passes: it runs no handler, and so the shortcut a key stands for
// is found now, against the focus the person saw, and kept as a Shortcut event.
Kind KindOf(const QEvent* e) {
    switch (e->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Shortcut:
        case QEvent::ContextMenu:
        case QEvent::InputMethod:
            return Kind::Keep;
        case QEvent::MouseMove:
            return static_cast<const QMouseEvent*>(e)->buttons() != Qt::NoButton ? Kind::Keep
                                                                                 : Kind::Drop;
        case QEvent::HoverEnter:
        case QEvent::HoverMove:
        case QEvent::HoverLeave:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
        case QEvent::TabletPress:
        case QEvent::TabletMove:
        case QEvent::TabletRelease:
        case QEvent::NativeGesture:
        case QEvent::Gesture:
            return Kind::Drop;
        default:
            return Kind::Pass;
    }
}

// The top-level widget an event is for: a widget's window, the widget of a window, or that of
// the nearest widget owning the receiver (a shortcut's, an action's).
QWidget* TopOf(QObject* receiver) {
    for (QObject* o = receiver; o != nullptr; o = o->parent()) {
        if (o->isWidgetType()) return static_cast<QWidget*>(o)->window();
        if (o->isWindowType())
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->windowHandle() == o) return w;
    }
    return nullptr;
}

// ---- the waits in progress and the input they keep ------------------------------------------

struct Frame {
    std::vector<QPointer<QWidget>> windows;   // open when the wait began: their input waits
    std::function<void()> onEscape;
    bool escaped = false;
};

struct Kept {
    QPointer<QObject> receiver;
    QPointer<QWidget> top;
    std::unique_ptr<QEvent> event;
};

const QEvent::Type kDeliverKept = static_cast<QEvent::Type>(QEvent::registerEventType());

class InputKeeper final : public QObject {
public:
    std::vector<Frame*> frames;   // innermost last
    std::deque<Kept> kept;

    bool eventFilter(QObject* receiver, QEvent* e) override {
        if (frames.empty()) return false;
        const Kind kind = KindOf(e);
        if (kind == Kind::Pass) return false;
        QWidget* top = TopOf(receiver);
        Frame* frame = FrameHolding(top);
        if (frame == nullptr) return false;   // a window opened during the wait: as usual
        if (kind == Kind::Drop) return true;
        if (Escape(e) && frames.back()->onEscape) {
            Frame* inner = frames.back();
            if (e->type() == QEvent::KeyPress && !inner->escaped) {
                inner->escaped = true;
                inner->onEscape();
            }
            return true;
        }
        kept.push_back({receiver, top, std::unique_ptr<QEvent>(e->clone())});
        return true;
    }

    // Delivers what was kept, in order, once no wait runs. Blocked by a modal dialog that
    // opened meanwhile, a window takes none of it: that input is dropped. While one delivery
    // is under way (a kept click opened a dialog, whose loop posts this again) a second only
    // drops what is blocked, so no kept input reaches a handler that has not returned yet.
    void DeliverKept() {
        if (!frames.empty()) return;
        const bool nested = delivering_;
        delivering_ = true;
        while (!kept.empty() && frames.empty()) {
            if (!Deliverable(kept.front())) {
                kept.pop_front();
                continue;
            }
            if (nested) break;
            Kept k = std::move(kept.front());
            kept.pop_front();
            // notify, not sendEvent: the event stays spontaneous, as it came (a click gives
            // the focus to what it clicks).
            QCoreApplication::instance()->notify(TargetOf(k), k.event.get());
        }
        delivering_ = nested;
    }

    void ScheduleDelivery() {
        if (!kept.empty()) QCoreApplication::postEvent(this, new QEvent(kDeliverKept));
    }

    bool event(QEvent* e) override {
        if (e->type() != kDeliverKept) return QObject::event(e);
        DeliverKept();
        return true;
    }

private:
    Frame* FrameHolding(const QWidget* top) const {
        if (top == nullptr) return nullptr;
        for (Frame* f : frames)
            for (const QPointer<QWidget>& w : f->windows)
                if (w.data() == top) return f;
        return nullptr;
    }

    static bool Escape(const QEvent* e) {
        if (e->type() != QEvent::KeyPress && e->type() != QEvent::KeyRelease) return false;
        const auto* k = static_cast<const QKeyEvent*>(e);
        return k->key() == Qt::Key_Escape && k->modifiers() == Qt::NoModifier;
    }

    // Keys go where the focus is when they are delivered, as a window's keys do: a kept click
    // or Tab before them may have moved it (a key that opened a cell's editor sends the next
    // ones into that editor).
    static QObject* TargetOf(const Kept& k) {
        const QEvent::Type type = k.event->type();
        const bool key =
            type == QEvent::KeyPress || type == QEvent::KeyRelease || type == QEvent::InputMethod;
        if (key && k.receiver->isWidgetType())
            if (QWidget* focus = k.top->focusWidget()) return focus;
        return k.receiver.data();
    }

    static bool Deliverable(const Kept& k) {
        if (!k.receiver || !k.top || !k.top->isVisible() || !k.top->isEnabled()) return false;
        QWidget* modal = QApplication::activeModalWidget();
        return modal == nullptr || modal == k.top.data();
    }

    bool delivering_ = false;
};

InputKeeper* keeper = nullptr;

// ---- the note "Waiting for the server" ------------------------------------------------------

// Shown over the control that has the focus (the grid, when its cell editor has it), else over
// the active window, once the operation has run kSayWaitingAfter; gone with the wait.
class WaitNote {
public:
    WaitNote() {
        QWidget* over = QApplication::focusWidget();
        // A cell's editor has the focus while its row is written: the note goes over the grid.
        for (QWidget* w = over; w != nullptr && !w->isWindow(); w = w->parentWidget())
            if (qobject_cast<QAbstractItemView*>(w) != nullptr) {
                over = w;
                break;
            }
        if (over == nullptr) over = QApplication::activeWindow();
        if (over == nullptr) over = Application->MainForm();
        over_ = over;
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Show(WaitingText()); });
        timer_.start(static_cast<int>(kSayWaitingAfter.count()));
    }
    ~WaitNote() { delete label_.data(); }
    WaitNote(const WaitNote&) = delete;
    WaitNote& operator=(const WaitNote&) = delete;

    void Cancelling() {
        timer_.stop();
        Show(CancellingText());
    }

private:
    void Show(const QString& text) {
        if (!over_) return;
        QWidget* host = over_->window();
        if (!label_) {
            label_ = new QLabel(host);
            label_->setObjectName(QString::fromLatin1(kWaitNoteName));
            label_->setAttribute(Qt::WA_TransparentForMouseEvents);
            label_->setAutoFillBackground(true);
            label_->setFrameShape(QFrame::Box);
            label_->setMargin(4);
        }
        label_->setText(text);
        label_->adjustSize();
        const QRect area(over_->mapTo(host, QPoint(0, 0)), over_->size());
        QPoint at = area.center() - QPoint(label_->width() / 2, label_->height() / 2);
        at.setX(std::max(0, at.x()));
        at.setY(std::max(0, at.y()));
        label_->move(at);
        label_->raise();
        label_->show();
    }

    QPointer<QWidget> over_;
    QPointer<QLabel> label_;
    QTimer timer_;
};

// ---- the data layer's runner ----------------------------------------------------------------

struct OperationState {
    std::atomic<bool> done{false};
    std::exception_ptr error;
};

void RunWhileUiWaits(const std::function<void()>& op, const std::function<void()>& cancel) {
    if (Application->Terminated() || QCoreApplication::instance() == nullptr) {
        op();
        return;
    }
    auto state = std::make_shared<OperationState>();
    // `op` stays valid: this frame does not return before the thread has ended.
    std::thread helper([state, &op] {
        try {
            op();
        } catch (...) {
            state->error = std::current_exception();
        }
        state->done.store(true);
        // Wakes the waiting loop, which then sees the operation has ended. A plain event, made
        // here and freed inside Qt, like the workers' wake-up (no functor crosses threads).
        QCoreApplication::postEvent(QCoreApplication::instance(), new QEvent(QEvent::None));
    });
    // Ending the statement opens a side connection: not on this thread, which must go on
    // painting. Joined before this frame returns, like the operation.
    std::thread canceller;
    WaitNote note;
    WaitShowingWindows([&] { return state->done.load(); },
                       [&] {
                           note.Cancelling();
                           canceller = std::thread(cancel);
                       });
    helper.join();
    if (canceller.joinable()) canceller.join();
    if (state->error) std::rethrow_exception(state->error);
}

}   // namespace

QString WaitingText() {
    return QStringLiteral("Waiting for the server\u2026 (Esc cancels)");
}

QString CancellingText() {
    return QStringLiteral("Cancelling\u2026");
}

void WaitShowingWindows(const std::function<bool()>& ended, const std::function<void()>& onEscape) {
    if (ended()) return;
    const bool terminatedBefore = Application->Terminated();
    Frame frame;
    frame.onEscape = onEscape;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible()) frame.windows.emplace_back(w);
    if (keeper != nullptr) keeper->frames.push_back(&frame);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    while (!ended()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (Application->Terminated() && !terminatedBefore) TApplication::EndProcessNow();
    }
    QApplication::restoreOverrideCursor();
    if (keeper != nullptr) {
        keeper->frames.erase(std::find(keeper->frames.begin(), keeper->frames.end(), &frame));
        if (keeper->frames.empty()) keeper->ScheduleDelivery();
    }
}

void InstallWaits() {
    if (keeper == nullptr) {
        keeper = new InputKeeper;
        QCoreApplication::instance()->installEventFilter(keeper);
    }
    TThread::SetMainThreadWait(
        [](const std::function<bool()>& ended) { WaitShowingWindows(ended); });
    SetUiWaitRunner(&RunWhileUiWaits);
}

void RemoveWaits() {
    SetUiWaitRunner({});
    TThread::SetMainThreadWait({});
    delete keeper;
    keeper = nullptr;
}

}   // namespace rvui
