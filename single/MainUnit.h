#pragma once
// The single-purpose program's main window: one command, one large result label.

#include "ui/Forms.h"

class TJobProgress;

class TForm1 : public TForm {
public:
    explicit TForm1(QWidget* parent = nullptr);

    TLabel* myLabel;
    TButton* AddRecords;
    TJobProgress* Progress;   // under the label while jobs run

    void AddRecordsClick(void* Sender);
    void FormClose(void* Sender, TCloseAction& Action);
};

extern TForm1* Form1;
