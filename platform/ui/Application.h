#pragma once

// The application object the programs start from: it owns the Qt application, the
// application-wide exception guard, the forms made by CreateForm, and the end of the
// process. UI thread only, except where a member says otherwise.

#include <QPointer>
#include <QString>
#include <QWidget>

#include <exception>
#include <functional>
#include <type_traits>
#include <vector>

class QApplication;
class QObject;

class TApplication {
public:
    TApplication() = default;
    /// Deliberately leaves the Qt application alone: after main has returned, Qt's own
    /// statics may be gone already. Run (or Finalize) is where it is torn down.
    ~TApplication() = default;
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    /// Creates the Qt application on the calling thread, which becomes the UI thread:
    /// - every event goes through one guard: an exception escaping a handler is shown by
    ///   ShowException, then the program goes on;
    /// - worker threads' synchronous calls are served from the event loop, also while a
    ///   modal dialog runs its own loop;
    /// - the UI thread's waits (a release that waits for a worker, a data operation of a grid)
    ///   behave as ui/UiWait.h says: painted, input kept for afterwards, a close ends the
    ///   process at once;
    /// - Tahoma (from the wine fonts) is registered and becomes the default font; when the
    ///   files are missing the default sans font stays, without a message.
    /// Without a display to show windows on (DISPLAY or WAYLAND_DISPLAY unset for the platform,
    /// or a platform that fails to start) it prints "cannot open a display: set DISPLAY or run
    /// under Xvfb" on stderr and ends the process with exit code 1.
    /// Pass main's argc and argv; only the program's name is used. A second call does nothing.
    void Initialize(int& argc, char** argv);

    /// The main window owns the task-bar button. Kept for the programs' start-up sequence;
    /// on X11/Wayland every top-level window has its own entry, so there is nothing to do.
    bool MainFormOnTaskBar = false;
    /// The title of the standard dialogs; Initialize sets it to the executable's file name
    /// unless it was set before.
    QString Title;

    /// Constructs T and keeps it until Finalize (the last created is freed first).
    /// The first QWidget-derived form becomes MainForm; its window icon, when it has one of
    /// its own, becomes the application's, so the program's dialogs carry it too. If T has `void
    /// DoCreate()` (a data module's create handler), it runs inside the guard: an exception there
    /// goes to the error dialog and start-up goes on, with ref valid. An exception from T's
    /// constructor propagates and leaves ref as it was.
    template <class T>
    void CreateForm(T*& ref);

    /// Shows MainForm and runs the event loop until the main form closes or Terminate().
    /// Then ends the process at once: with worker threads still running it flushes stdio
    /// and _exits with code 0 (workers are not waited for, no static destructor runs);
    /// otherwise it calls Finalize and returns 0.
    int Run();
    /// Ends the event loop of Run (with any modal loop running inside it); before Run, makes
    /// Run return at once.
    void Terminate();
    bool Terminated() const { return terminated_; }
    /// Ends the process at once with exit code 0, stdio flushed: running workers end with it,
    /// and no form is freed (their owners would wait for the workers). Any thread.
    [[noreturn]] static void EndProcessNow();

    /// The standard error dialog: critical icon, window title Title, the exception's
    /// message exactly as its text, one OK button. Modal; returns when closed.
    void ShowException(const std::exception& e);
    /// Rethrows e and shows it with ShowException; an exception of no std type gets a
    /// generic text. Never throws.
    void HandleException(const std::exception_ptr& e) noexcept;

    /// Runs handler; an exception leaving it goes to HandleException, exactly as one leaving
    /// any event handler would. For controls that call a program's handler from inside Qt's
    /// own code (TButton::OnClick, grid edits): Qt Gui and Widgets are built without
    /// exception support, so an exception unwinding through their frames to notify() would
    /// skip their cleanups (leaked event points, a view left half-way through an edit).
    void RunGuarded(const std::function<void()>& handler) noexcept;

    QWidget* MainForm() const { return mainForm_; }

    /// Frees what CreateForm made (last first) and then the Qt application. Only with no
    /// worker thread running. Run calls it; test mains call it when their tests are done.
    void Finalize();

private:
    void Keep(std::function<void()> release);
    void AdoptMainForm(QWidget* form);
    void MainFormClosed();

    friend class TForm;

    QApplication* app_ = nullptr;
    int qtArgc_ = 0;   // what Qt is given (it must outlive the application)
    char* qtArgv_[2] = {nullptr, nullptr};
    QObject* syncPump_ = nullptr;
    QPointer<QWidget> mainForm_;
    std::vector<std::function<void()>> owned_;
    bool terminated_ = false;
    bool running_ = false;
};

/// The one application object. Exists from static initialisation; Initialize makes it live.
extern TApplication* Application;

template <class T>
void TApplication::CreateForm(T*& ref) {
    T* object = new T();
    ref = object;
    if constexpr (std::is_base_of_v<QObject, T>) {
        // A form may have been freed by its owner before the end (WA_DeleteOnClose, a parent).
        QPointer<T> guard(object);
        Keep([guard] { delete guard.data(); });
    } else {
        Keep([object] { delete object; });
    }
    if constexpr (std::is_base_of_v<QWidget, T>) {
        if (!mainForm_) AdoptMainForm(object);
    }
    if constexpr (requires(T & t) { t.DoCreate(); }) {
        try {
            object->DoCreate();
        } catch (...) {
            HandleException(std::current_exception());
        }
    }
}
