#include "ArrayDMLThreadUnit.h"

#include "MainUnit.h"  // the building program's own main window
#include "ui/Progress.h"

int ArraySize = 0;

namespace {

constexpr const char* kInsert =
    "INSERT INTO `tolvin_db`.`users` (`idUsers`,`Name`, `Family`, `Role`, `Login`, `Password`, "
    "`E-mail`, `Balance`)VALUES (:idUsers,:name, :family, :role, :login, :password, :email, "
    ":balance);";

// Text values of every generated row: the full program writes readable values, the
// single-purpose program each parameter's own name.
struct RowTexts {
    const char *name, *family, *role, *login, *password, *email;
};
#ifdef ROWVANE_FULL
constexpr RowTexts kTexts{"SomeName", "SomeFamily", "SomeRole", "SomeLogin", "FillerPhrase",
                          "SomeEmail"};
#else
constexpr RowTexts kTexts{"name", "family", "role", "login", "password", "email"};
#endif

}  // namespace

TArrayDMLThread::TArrayDMLThread() : count_(ArraySize) {}

TArrayDMLThread::~TArrayDMLThread()
{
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

void TArrayDMLThread::Execute()
{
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

void TArrayDMLThread::InsertRows()
{
    const int N = count_;

    FDConnectionDML = new TFDConnection();
    FDConnectionDML->ConnectionDefName = "MyConnDefName";
    FDConnectionDML->SetConnected(true);

    FDQueryDML = new TFDQuery();
    FDQueryDML->SetConnection(FDConnectionDML);

    FDQueryDML->SQL.Clear();
    FDQueryDML->SQL.Add("delete from users");
    FDQueryDML->ExecSQL();

    FDQueryDML->Params.Clear();
    FDQueryDML->SQL.SetText(kInsert);

    FDQueryDML->Params.SetArraySize(N);
    for (int i = 0; i < N; ++i) {
        FDQueryDML->ParamByName("idUsers")->AsIntegers[i] = i + 1;
        FDQueryDML->ParamByName("name")->AsStrings[i] = kTexts.name;
        FDQueryDML->ParamByName("family")->AsStrings[i] = kTexts.family;
        FDQueryDML->ParamByName("role")->AsStrings[i] = kTexts.role;
        FDQueryDML->ParamByName("login")->AsStrings[i] = kTexts.login;
        FDQueryDML->ParamByName("password")->AsStrings[i] = kTexts.password;
        FDQueryDML->ParamByName("email")->AsStrings[i] = kTexts.email;
        FDQueryDML->ParamByName("balance")->AsFloats[i] = 2000.12;
    }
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

void TArrayDMLThread::UpdateLabel()
{
#ifdef ROWVANE_FULL
    Form1->StatusBar1->Panels[0]->SetText(QStringLiteral("Записи успешно добавлены в таблицу"));
#else
    Form1->myLabel->SetCaption(QStringLiteral("Записи успешно добавлены в таблицу"));
#endif
}
