#include "FamiliesThread.h"

#include "MainUnit.h"
#include "ui/DBGrid.h"

TFamiliesThread::~TFamiliesThread()
{
    WaitFor();
    delete FDConnectionFamilies;
    FDConnectionFamilies = nullptr;
    delete FDQueryFamilies;
    FDQueryFamilies = nullptr;
    delete DataSourceFamilies;
    DataSourceFamilies = nullptr;
}

void TFamiliesThread::Execute()
{
    FDConnectionFamilies = new TFDConnection();
    FDConnectionFamilies->ConnectionDefName = "MyConnDefName";
    FDConnectionFamilies->SetConnected(true);
    if (FDConnectionFamilies->Connected())
        Synchronize([this] { showConnected(); });

    FDQueryFamilies = new TFDQuery();
    FDQueryFamilies->SetConnection(FDConnectionFamilies);
    FDQueryFamilies->SQL.Clear();
    FDQueryFamilies->SQL.SetText("SELECT idUsers,Family FROM tolvin_db.users;");
    FDQueryFamilies->Open();

    DataSourceFamilies = new TDataSource();
    DataSourceFamilies->SetDataSet(FDQueryFamilies);
    DataSourceFamilies->SetEnabled(true);

    Synchronize([this] { showFamiliesOnMainForm(); });
}

void TFamiliesThread::showConnected()
{
    Form1->StatusBar1->Panels[0]->SetText(QStringLiteral("FDConnectionFamilies Connected"));
}

void TFamiliesThread::showFamiliesOnMainForm()
{
    TDBGrid* grid = Form1->DBGridFamilies;
    grid->SetDataSource(DataSourceFamilies);
    grid->Columns[0]->SetFieldName(QStringLiteral("idUsers"));
    grid->Columns[0]->SetWidth(50);
    grid->Columns[1]->SetFieldName(QStringLiteral("Family"));
    grid->Columns[1]->SetWidth(80);
}
