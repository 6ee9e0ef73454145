// bench_memory: the full program's memory over a long session, in one process.
//
//   bench_memory [--cycles 1000] [--rows 5]
//
// Starts a throwaway server, sets the style and creates the full program's main window and
// data module as its main() does (on Qt's offscreen platform unless QT_QPA_PLATFORM says
// otherwise), then drives the window as a person would, cycle after cycle: "Connect and Add
// Records" answered with --rows, the names grid opened, the families grid opened, Terminate.
// It prints the resident set (VmRSS) and the heap in use (mallinfo2 uordblks) before the first
// cycle, after the first, at the middle and at the end, and the creep over the second half
// (end less middle) in all and per 1000 cycles. A session that keeps something of every cycle
// shows as a creep that grows with --cycles; nothing passes or fails here.

#include "ArrayDMLThreadUnit.h"
#include "BenchSupport.h"
#include "DataModule.h"
#include "FamiliesThread.h"
#include "GuiTest.h"
#include "MainUnit.h"
#include "NamesThread.h"
#include "rtl/Thread.h"
#include "support/TestServer.h"
#include "ui/Application.h"
#include "ui/DBGrid.h"
#include "ui/Forms.h"
#include "ui/StyleManager.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

const QString kSuccess = QStringLiteral("Записи успешно добавлены в таблицу");

struct Reading {
    std::string when;
    long long cycles = 0;
    double rssMb = 0;
    double heapMb = 0;
};

Reading Read(const std::string& when, long long cycles) {
    const struct mallinfo2 info = ::mallinfo2();
    return {when, cycles, static_cast<double>(rvbench::CurrentRssKb()) / 1024.0,
            static_cast<double>(info.uordblks) / (1024.0 * 1024.0)};
}

[[noreturn]] void Fail(const std::string& what, long long cycle) {
    std::cerr << "bench_memory: cycle " << cycle << ": " << what << std::endl;
    std::fflush(nullptr);
    ::_exit(1);
}

// One cycle, as a person would do it; ends the process, naming the step, when the window did
// not follow.
void Cycle(long long cycle, const QString& rows) {
    rvgui::answerNextPrompt(rows);
    rvgui::clickButton(Form1->AddRecords);
    if (!rvgui::waitUntil([] { return ArrayDMLThread == nullptr || ArrayDMLThread->Finished(); },
                          120s))
        Fail("the bulk job did not end", cycle);
    if (!rvgui::waitUntil([] { return Form1->StatusBar1->Panels[0]->Text() == kSuccess; }, 30s))
        Fail("the bulk job did not report success", cycle);
    rvgui::clickButton(Form1->bOpenNames);
    if (!rvgui::waitUntil([] { return NamesThread != nullptr && NamesThread->Finished(); }, 60s))
        Fail("the names grid did not open", cycle);
    rvgui::clickButton(Form1->bOpenFamilies);
    if (!rvgui::waitUntil([] { return FamiliesThread != nullptr && FamiliesThread->Finished(); },
                          60s))
        Fail("the families grid did not open", cycle);
    if (Form1->DBGridNames->model()->rowCount() != rows.toInt())
        Fail("the names grid shows " + std::to_string(Form1->DBGridNames->model()->rowCount()) +
                 " rows",
             cycle);
    rvgui::clickButton(Form1->bTerminate);
    rvgui::settle();
}

}   // namespace

int main(int argc, char** argv) {
    long long cycles = 0;
    long long rows = 0;
    try {
        const rvbench::Args args(argc, argv);
        cycles = args.Int("cycles", 1000);
        rows = args.Int("rows", 5);
    } catch (const std::exception& e) {
        std::cerr << "bench_memory: " << e.what() << '\n';
    }
    if (cycles < 2 || rows < 1) {
        std::cerr << "usage: bench_memory [--cycles N>=2] [--rows N>=1]\n";
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));

    int status = 0;
    try {
        rvtest::TestServer server;
        server.useAsProgramServer();

        Application->Initialize(argc, argv);
        Application->MainFormOnTaskBar = true;
        TStyleManager::TrySetStyle(QStringLiteral("Onyx Blue"), true);
        Application->CreateForm(Form1);
        Application->CreateForm(DataModule1);
        Form1->show();
        rvgui::settle();

        std::cout << "# Memory over a long session: full program, one process\n\n"
                  << rvbench::MachineLine() << "\n\n"
                  << "Each cycle: bulk job of " << rows
                  << " rows, names grid opened, families grid opened, Terminate; " << cycles
                  << " cycles.\n\n";
        std::vector<Reading> readings{Read("start", 0)};
        const QString rowsText = QString::number(rows);
        const long long middle = cycles / 2;
        const double t0 = rvbench::Now();
        for (long long c = 1; c <= cycles; ++c) {
            Cycle(c, rowsText);
            if (c == 1) readings.push_back(Read("after the first cycle", c));
            if (c == middle) readings.push_back(Read("middle", c));
        }
        readings.push_back(Read("end", cycles));
        const double seconds = rvbench::Now() - t0;

        std::vector<std::vector<std::string>> table;
        table.reserve(readings.size());
        for (const Reading& r : readings)
            table.push_back({r.when, rvbench::Grouped(static_cast<double>(r.cycles)),
                             rvbench::Fixed(r.rssMb, 1), rvbench::Fixed(r.heapMb, 2)});
        rvbench::PrintTable({"when", "cycles", "RSS MB", "heap in use MB"}, table);
        const Reading& mid = readings[readings.size() - 2];
        const Reading& end = readings.back();
        const double half = static_cast<double>(cycles - middle);
        std::cout << "\ncreep over the second half (" << cycles - middle << " cycles): RSS "
                  << rvbench::Fixed(end.rssMb - mid.rssMb, 3) << " MB ("
                  << rvbench::Fixed((end.rssMb - mid.rssMb) * 1000.0 / half, 2)
                  << " MB per 1000 cycles), heap " << rvbench::Fixed(end.heapMb - mid.heapMb, 3)
                  << " MB (" << rvbench::Fixed((end.heapMb - mid.heapMb) * 1000.0 / half, 3)
                  << " MB per 1000 cycles)\n"
                  << "time: " << rvbench::Fixed(seconds, 1) << " s ("
                  << rvbench::Fixed(seconds * 1000.0 / static_cast<double>(cycles), 1)
                  << " ms per cycle)\n";
    } catch (const std::exception& e) {
        std::cerr << "bench_memory: " << e.what() << std::endl;
        status = 1;
    }
    // The program keeps its last workers until the process ends; so does this.
    std::cout.flush();
    std::fflush(nullptr);
    if (TThread::RunningCount() > 0) ::_exit(status);
    Application->Finalize();
    return status;
}
