#include "MainUnit.h"

#include "ArrayDMLThreadUnit.h"
#include "FamiliesThread.h"
#include "NamesThread.h"
#include "rtl/SysUtils.h"
#include "ui/Application.h"
#include "ui/DBGrid.h"
#include "ui/Dialogs.h"
#include "ui/Progress.h"

TForm1* Form1 = nullptr;
TArrayDMLThread* ArrayDMLThread = nullptr;
TNamesThread* NamesThread = nullptr;
TFamiliesThread* FamiliesThread = nullptr;

namespace {

// A grid panel: its open button docked on top (32 high), the grid filling the rest.
TButton* AddGridPanel(TPanel* panel, const QString& caption, TDBGrid*& grid) {
    auto* button = new TButton(caption, panel);
    button->resize(panel->width() - 2, 32);
    SetAlign(button, TAlign::alTop);
    grid = new TDBGrid(panel, 2);
    SetAlign(grid, TAlign::alClient);
    return button;
}

// Stops and releases the current loader of a kind; the release waits for its thread while
// serving its synchronous calls, then frees what it owns, which empties its grid.
template <class T>
void ReleaseWorker(T*& loader) {
    if (loader != nullptr && !loader->CheckTerminated()) {
        loader->Terminate();
        delete loader;
        loader = nullptr;
    }
}

}   // namespace

TForm1::TForm1(QWidget* parent) : TForm(parent) {
    setObjectName(QStringLiteral("Form1"));
    SetCaption(QStringLiteral("Rowvane2"));
    SetClientSize(716, 365);
    SetFormFont(QStringLiteral("Tahoma"), 11);
    SetIcon({QStringLiteral(":/icons/48x48/rowvane2.png"),
             QStringLiteral(":/icons/256x256/rowvane2.png")});

    // Created in tab order: the top panel's buttons, then the names and families panels.
    TopPanel = new TPanel(this);
    TopPanel->setObjectName(QStringLiteral("TopPanel"));
    TopPanel->resize(716, 41);
    SetAlign(TopPanel, TAlign::alTop);

    AddRecords = new TButton(QStringLiteral("Connect and Add Records"), TopPanel);
    AddRecords->setObjectName(QStringLiteral("AddRecords"));
    AddRecords->resize(193, 39);
    SetAlign(AddRecords, TAlign::alLeft);
    AddRecords->OnClick = [this](void* Sender) { AddRecordsClick(Sender); };

    bTerminate = new TButton(QStringLiteral("Terminate"), TopPanel);
    bTerminate->setObjectName(QStringLiteral("bTerminate"));
    bTerminate->setGeometry(320, 8, 129, 25);
    bTerminate->OnClick = [this](void* Sender) { bTerminateClick(Sender); };

    StatusBar1 = new TStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->AddPanel(200);
    Progress = new TJobProgress(StatusBar1->FreeArea(), true);
    Progress->setObjectName(QStringLiteral("Progress"));

    NamePanel = new TPanel(this);
    NamePanel->setObjectName(QStringLiteral("NamePanel"));
    NamePanel->resize(209, 305);
    SetAlign(NamePanel, TAlign::alLeft);
    bOpenNames = AddGridPanel(NamePanel, QStringLiteral("OpenNames"), DBGridNames);
    bOpenNames->setObjectName(QStringLiteral("bOpenNames"));
    DBGridNames->setObjectName(QStringLiteral("DBGridNames"));
    bOpenNames->OnClick = [this](void* Sender) { bOpenNamesClick(Sender); };

    FamilyPanel = new TPanel(this);
    FamilyPanel->setObjectName(QStringLiteral("FamilyPanel"));
    FamilyPanel->resize(209, 305);
    SetAlign(FamilyPanel, TAlign::alLeft);
    bOpenFamilies = AddGridPanel(FamilyPanel, QStringLiteral("OpenFamilies"), DBGridFamilies);
    bOpenFamilies->setObjectName(QStringLiteral("bOpenFamilies"));
    DBGridFamilies->setObjectName(QStringLiteral("DBGridFamilies"));
    bOpenFamilies->OnClick = [this](void* Sender) { bOpenFamiliesClick(Sender); };

    OnClose = [this](void* Sender, TCloseAction& Action) { FormClose(Sender, Action); };
}

void TForm1::AddRecordsClick(void* /*Sender*/) {
    try {
        StatusBar1->Panels[0]->SetText(QString());
        QString answer;
        InputQuery(QStringLiteral("Сколько записей добавить?"), QStringLiteral("Число записей"),
                   answer);
        ArraySize = StrToInt(answer.toStdString());
    } catch (...) {
        // An empty, non-numeric or out-of-range answer keeps the previous count.
    }
    // Waits for a previous worker while still serving its report, so the old job's success
    // text is shown before the new job starts.
    ReleaseWorker(ArrayDMLThread);
    ArrayDMLThread = TThread::Create<TArrayDMLThread>(false);
    ArrayDMLThread->SetFreeOnTerminate(false);
}

void TForm1::bOpenNamesClick(void* /*Sender*/) {
    ReleaseWorker(NamesThread);
    NamesThread = TThread::Create<TNamesThread>(false);
    NamesThread->SetFreeOnTerminate(false);
    // Until the loader hands its rows over, the grid says they are on their way.
    DBGridNames->ShowReadingWhile([] { return NamesThread && !NamesThread->Finished(); });
}

void TForm1::bOpenFamiliesClick(void* /*Sender*/) {
    ReleaseWorker(FamiliesThread);
    FamiliesThread = TThread::Create<TFamiliesThread>(false);
    FamiliesThread->SetFreeOnTerminate(false);
    DBGridFamilies->ShowReadingWhile([] { return FamiliesThread && !FamiliesThread->Finished(); });
}

void TForm1::bTerminateClick(void* /*Sender*/) {
    if (NamesThread == nullptr) return;
    NamesThread->Terminate();
    delete NamesThread;
    NamesThread = nullptr;
}

void TForm1::FormClose(void* /*Sender*/, TCloseAction& /*Action*/) {
    // The close goes ahead
    Application->Terminate();
}
