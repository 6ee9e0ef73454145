// A tiny program for Run.EndsTheProcessAtOnceWhenTheMainFormCloses: starts like the
// programs do, starts a worker (argv[1]: "sync", "busy" or "none"), and closes its main
// form as soon as the worker has shown it runs. Its form owns the worker and releases it
// when freed, as the programs' windows do: if Run freed the forms instead of ending the
// process, that release would wait for a worker that never ends. "wait": the busy worker is
// released from a handler, which waits for it for good; the close comes during that wait,
// as a window manager sends it.

#include "rtl/Thread.h"
#include "ui/Application.h"
#include "ui/Forms.h"
#include "ui/StyleManager.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QTimer>
#include <QWindow>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

std::atomic<bool> workerStarted{false};
bool releasing = false;

class ProbeWorker : public TThread {
public:
    explicit ProbeWorker(bool busy) : busy_(busy) {}

protected:
    void Execute() override {
        if (busy_) {
            Synchronize([] { std::printf("worker running\n"); });
            workerStarted = true;
            for (;;)   // never looks at Terminated()
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        for (;;) {   // ends up blocked in a call nobody serves any more
            Synchronize([] {
                if (!workerStarted.exchange(true)) std::printf("worker synchronized\n");
            });
        }
    }

private:
    const bool busy_;
};

class TProbeForm : public TForm {
public:
    TProbeForm() {
        SetCaption(QStringLiteral("probe"));
        SetClientSize(200, 100);
        OnClose = [](void*, TCloseAction&) {
            std::printf("main form closed\n");
            Application->Terminate();
        };
    }
    ~TProbeForm() override { delete worker; }

    ProbeWorker* worker = nullptr;
};

TProbeForm* ProbeForm = nullptr;

}   // namespace

int main(int argc, char** argv) {
    const char* mode = argc > 1 ? argv[1] : "none";
    const bool wait = std::strcmp(mode, "wait") == 0;
    Application->Initialize(argc, argv);
    Application->MainFormOnTaskBar = true;
    TStyleManager::TrySetStyle(QStringLiteral("Onyx Blue"), true);
    Application->CreateForm(ProbeForm);
    if (std::strcmp(mode, "none") == 0)
        workerStarted = true;
    else
        ProbeForm->worker =
            TThread::Create<ProbeWorker>(false, wait || std::strcmp(mode, "busy") == 0);

    if (wait) {
        auto* releaser = new QTimer(ProbeForm);
        QObject::connect(releaser, &QTimer::timeout, ProbeForm, [releaser] {
            if (!workerStarted) return;
            releaser->stop();
            std::printf("waiting for the worker\n");
            std::fflush(stdout);
            releasing = true;
            delete ProbeForm->worker;   // never returns: the worker never ends
            ProbeForm->worker = nullptr;
            std::printf("the wait ended\n");
        });
        releaser->start(10);
    }
    auto* closer = new QTimer(ProbeForm);
    QObject::connect(closer, &QTimer::timeout, ProbeForm, [wait] {
        if (!workerStarted || (wait && !releasing)) return;
        if (wait) {
            // What the window manager's close button does: a close request to the window.
            QCloseEvent request;
            QCoreApplication::sendEvent(ProbeForm->windowHandle(), &request);
        } else {
            ProbeForm->close();
        }
    });
    closer->start(10);
    return Application->Run();
}
