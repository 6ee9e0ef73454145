/*
 * Runs the gridloader steps for the families grid: the query is opened on this worker thread,
 * while both updates of Form1 go through Synchronize.
 */
#include "FamiliesThread.h"

#include "GridLoader.h"
#include "MainUnit.h"

TFamiliesThread::~TFamiliesThread() {
    // The release (delete) has waited for the thread already, serving its synchronous calls.
    gridloader::Free(FDConnectionFamilies, FDQueryFamilies, DataSourceFamilies);
}

void TFamiliesThread::Execute() {
    gridloader::Open(*this, FDConnectionFamilies, FDQueryFamilies, DataSourceFamilies,
                     "SELECT idUsers,Family FROM tolvin_db.users;", [this] { showConnected(); });
    // Reached only when Open returns without throwing, so the grid is given a source whose query
    // is already open.
    Synchronize([this] { showFamiliesOnMainForm(); });
}

void TFamiliesThread::showConnected() {
    Form1->StatusBar1->Panels[0]->SetText(QStringLiteral("FDConnectionFamilies Connected"));
}

void TFamiliesThread::showFamiliesOnMainForm() {
    gridloader::Show(Form1->DBGridFamilies, DataSourceFamilies, QStringLiteral("Family"));
}
