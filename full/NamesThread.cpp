/*
 * Opens the names query on the worker's own connection, then goes through Synchronize for the grid
 * and the status bar, since widgets belong to the UI thread.
 */
#include "NamesThread.h"

#include "GridLoader.h"
#include "MainUnit.h"

TNamesThread::~TNamesThread() {
    // The release (delete) has waited for the thread already, serving its synchronous calls.
    gridloader::Free(FDConnectionNames, FDQueryNames, DataSourceNames);
}

void TNamesThread::Execute() {
    NameThreadForDebugging("MyNamesThread");
    gridloader::Open(*this, FDConnectionNames, FDQueryNames, DataSourceNames,
                     "SELECT idUsers,name FROM tolvin_db.users;", [this] { showConnected(); });
    Synchronize([this] { showNamesOnMainForm(); });
    // Execute tests the stop flag only here, after the grid was given its source, so an earlier
    // Terminate changes this text and skips none of the steps above.
    Synchronize([this] {
        Form1->StatusBar1->Panels[0]->SetText(
            CheckTerminated() ? QStringLiteral("Terminated") : QStringLiteral(" Not Terminated"));
    });
}

void TNamesThread::showConnected() {
    Form1->StatusBar1->Panels[0]->SetText(QStringLiteral("FDConnectionNames Connected"));
}

void TNamesThread::showNamesOnMainForm() {
    gridloader::Show(Form1->DBGridNames, DataSourceNames, QStringLiteral("name"));
}
