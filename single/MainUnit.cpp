/*
 * Builds the window and turns a button click into a bulk-insert worker. The row count travels
 * through the global ArraySize, which the worker's constructor copies; the worker then reports
 * back through Form1's Progress and myLabel in synchronous calls.
 */
#include "MainUnit.h"

#include "ArrayDMLThreadUnit.h"
#include "rtl/SysUtils.h"
#include "ui/Application.h"
#include "ui/Dialogs.h"
#include "ui/Progress.h"

TForm1* Form1 = nullptr;

TForm1::TForm1(QWidget* parent) : TForm(parent) {
    setObjectName(QStringLiteral("Form1"));
    SetCaption(QStringLiteral("Rowvane"));
    SetClientSize(707, 342);
    SetFormFont(QStringLiteral("Tahoma"), 11);
    SetIcon({QStringLiteral(":/icons/48x48/rowvane.png"),
             QStringLiteral(":/icons/256x256/rowvane.png")});

    myLabel = new TLabel(this);
    myLabel->setObjectName(QStringLiteral("myLabel"));
    QFont big(QStringLiteral("Tahoma"));
    big.setPixelSize(27);
    myLabel->setFont(big);
    myLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    myLabel->setGeometry(144, 88, myLabel->width(), 33);
    myLabel->SetCaption(QString());

    AddRecords = new TButton(QStringLiteral("Connect and Add Records"), this);
    AddRecords->setObjectName(QStringLiteral("AddRecords"));
    AddRecords->setGeometry(240, 176, 193, 25);
    AddRecords->OnClick = [this](void* Sender) { AddRecordsClick(Sender); };

    Progress = new TJobProgress(this, false);
    Progress->setObjectName(QStringLiteral("Progress"));
    // Fits between the label, which ends at 88 + 33 = 121, and the button, which starts at 176.
    Progress->setGeometry(240, 140, 193, 12);

    OnClose = [this](void* Sender, TCloseAction& Action) { FormClose(Sender, Action); };
}

void TForm1::AddRecordsClick(void* /*Sender*/) {
    // Clears the previous job's report, which would otherwise stand beside the new job's progress.
    myLabel->SetCaption(QString());
    QString answer;
    InputQuery(QStringLiteral("Сколько записей добавить?"), QStringLiteral("Число записей"),
               answer);
    // No guard here: a conversion error goes to the application's error dialog and no
    // worker starts.
    ArraySize = StrToInt(answer.toStdString());
    // ArraySize has to be set by now, because the constructor reads it just once.
    TArrayDMLThread* worker = TThread::Create<TArrayDMLThread>(false);
    worker->SetFreeOnTerminate(true);
}

// Action stays as it came in, and workers still running are not waited for here.
void TForm1::FormClose(void* /*Sender*/, TCloseAction& /*Action*/) {
    // The close goes ahead at once
    Application->Terminate();
}
