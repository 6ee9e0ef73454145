#include "NamesThread.h"

#include "MainUnit.h"
#include "ui/DBGrid.h"

TNamesThread::~TNamesThread()
{
    WaitFor();
    delete FDConnectionNames;
    FDConnectionNames = nullptr;
    delete FDQueryNames;
    FDQueryNames = nullptr;
    delete DataSourceNames;
    DataSourceNames = nullptr;
}

void TNamesThread::Execute()
{
    NameThreadForDebugging("MyNamesThread");

    FDConnectionNames = new TFDConnection();
    FDConnectionNames->ConnectionDefName = "MyConnDefName";
    FDConnectionNames->SetConnected(true);
    if (FDConnectionNames->Connected())
        Synchronize([this] { showConnected(); });

    FDQueryNames = new TFDQuery();
    FDQueryNames->SetConnection(FDConnectionNames);
    FDQueryNames->SQL.Clear();
    FDQueryNames->SQL.SetText("SELECT idUsers,name FROM tolvin_db.users;");
    FDQueryNames->Open();

    DataSourceNames = new TDataSource();
    DataSourceNames->SetDataSet(FDQueryNames);
    DataSourceNames->SetEnabled(true);

    Synchronize([this] { showNamesOnMainForm(); });

    Synchronize([this] {
        Form1->StatusBar1->Panels[0]->SetText(CheckTerminated() ? QStringLiteral("Terminated")
                                                                : QStringLiteral(" Not Terminated"));
    });
}

void TNamesThread::showConnected()
{
    Form1->StatusBar1->Panels[0]->SetText(QStringLiteral("FDConnectionNames Connected"));
}

void TNamesThread::showNamesOnMainForm()
{
    TDBGrid* grid = Form1->DBGridNames;
    grid->SetDataSource(DataSourceNames);
    grid->Columns[0]->SetFieldName(QStringLiteral("idUsers"));
    grid->Columns[0]->SetWidth(50);
    grid->Columns[1]->SetFieldName(QStringLiteral("name"));
    grid->Columns[1]->SetWidth(80);
}
