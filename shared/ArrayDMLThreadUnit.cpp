#include "ArrayDMLThreadUnit.h"

#include "BulkFill.h"
#include "MainUnit.h"   // the building program's own main window
#include "ui/Progress.h"

int ArraySize = 0;

namespace {

// Text values of every generated row: the full program writes readable values, the
// single-purpose program each parameter's own name.
#ifdef ROWVANE_FULL
constexpr const BulkRowTexts& kTexts = kFullRowTexts;
#else
constexpr const BulkRowTexts& kTexts = kSingleRowTexts;
#endif

}   // namespace

TArrayDMLThread::TArrayDMLThread() : count_(ArraySize) {}

TArrayDMLThread::~TArrayDMLThread() {
    // The release (delete) has waited for the thread already, serving its synchronous calls.
#ifdef ROWVANE_FULL
    // The window releases the worker: connection first, then query.
    delete FDConnectionDML;
    FDConnectionDML = nullptr;
    delete FDQueryDML;
    FDQueryDML = nullptr;
#else
    // The worker freed both at the end of its work; after a failure it frees here what is
    // left, in the same order (query, then connection), so that no server connection outlives
    // the job.
    delete FDQueryDML;
    FDQueryDML = nullptr;
    delete FDConnectionDML;
    FDConnectionDML = nullptr;
#endif
}

void TArrayDMLThread::Execute() {
    // Long jobs show their progress; the window is reached only through synchronous calls.
    Synchronize([] { Form1->Progress->Begin(); });
    try {
        InsertRows();
    } catch (...) {
        Synchronize([] { Form1->Progress->End(); });
        throw;
    }
    Synchronize([this] {
        Form1->Progress->End();
        UpdateLabel();
    });
}

void TArrayDMLThread::InsertRows() {
    const int N = count_;

    FDConnectionDML = new TFDConnection();
    FDConnectionDML->ConnectionDefName = "MyConnDefName";
    FDConnectionDML->SetConnected(true);

    FDQueryDML = new TFDQuery();
    FDQueryDML->SetConnection(FDConnectionDML);

    // The bar says what takes the time before the first rows go (a large table empties for
    // seconds), then counts them from 0.
    Synchronize([] { Form1->Progress->Phase(QStringLiteral("emptying the table…")); });
    FDQueryDML->SQL.Clear();
    FDQueryDML->SQL.Add("delete from users");
    FDQueryDML->ExecSQL();

    FDQueryDML->Params.Clear();
    FDQueryDML->SQL.SetText(kBulkInsert);

    Synchronize([] { Form1->Progress->Phase(QStringLiteral("preparing the rows…")); });
    FillBulkRows(*FDQueryDML, N, kTexts);   // array size N, then the eight elements of each row
    Synchronize([N] { Form1->Progress->Step(0, N); });
    FDQueryDML->ResourceOptions.ArrayDMLSize = 2147483647;
    FDQueryDML->OnExecuteProgress = [this](int done, int total) {
        Synchronize([done, total] { Form1->Progress->Step(done, total); });
    };
    FDQueryDML->Execute(N, 0);

#ifndef ROWVANE_FULL
    delete FDQueryDML;
    FDQueryDML = nullptr;
    delete FDConnectionDML;
    FDConnectionDML = nullptr;
#endif
}

void TArrayDMLThread::UpdateLabel() {
#ifdef ROWVANE_FULL
    Form1->StatusBar1->Panels[0]->SetText(QStringLiteral("Записи успешно добавлены в таблицу"));
#else
    Form1->myLabel->SetCaption(QStringLiteral("Записи успешно добавлены в таблицу"));
#endif
}
