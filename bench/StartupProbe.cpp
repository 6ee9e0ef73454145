// startup_probe_full / startup_probe_single: a program's start-up, call for call as its main()
// runs it (full/ProjectRowvane2.cpp, single/ProjectRowvane.cpp), built from the same core
// library, ending at the first paint of the main window. Only bench_startup runs these.
//
// Between the calls it reads CLOCK_MONOTONIC; at the first paint it prints every reading as
// "name=seconds" and leaves at once. "painted" is taken when the event loop comes back from
// the main form's first paint event, so the children painted in the same pass and the flush
// to the window are in it.

#include "BenchSupport.h"
#include "DataModule.h"
#include "MainUnit.h"
#include "ui/Application.h"
#include "ui/StyleManager.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

std::vector<std::pair<const char*, double>> marks;

void Mark(const char* name) {
    marks.emplace_back(name, rvbench::Now());
}

[[noreturn]] void Finish(int code) {
    for (const auto& [name, t] : marks)
        std::printf("%s=%.9f\n", name, t);
    std::fflush(stdout);
    ::_exit(code);
}

class FirstPaint final : public QObject {
protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (!seen_ && e->type() == QEvent::Paint && o == Application->MainForm()) {
            seen_ = true;
            Mark("paint_event");
            QTimer::singleShot(0, [] {
                Mark("painted");
                Finish(0);
            });
        }
        return false;
    }

private:
    bool seen_ = false;
};

}   // namespace

int main(int argc, char* argv[]) {
    Mark("main");
    Application->Initialize(argc, argv);
    Mark("initialized");
    Application->MainFormOnTaskBar = true;
    TStyleManager::TrySetStyle(QStringLiteral("Onyx Blue"), true);
    Mark("styled");
    Application->CreateForm(Form1);
    Mark("form_created");
    Application->CreateForm(DataModule1);
    Mark("datamodule_created");

    FirstPaint probe;
    qApp->installEventFilter(&probe);
    QTimer::singleShot(20000, [] {
        Mark("timeout");
        Finish(2);
    });
    return Application->Run();
}
