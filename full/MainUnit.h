#pragma once
// The full program's main window: bulk insert on the status bar, two grid panels.

#include "ui/Forms.h"

class TArrayDMLThread;
class TNamesThread;
class TFamiliesThread;
class TDBGrid;
class TJobProgress;

class TForm1 : public TForm {
public:
    explicit TForm1(QWidget* parent = nullptr);

    TPanel* TopPanel;
    TButton* AddRecords;
    TButton* bTerminate;
    TStatusBar* StatusBar1;
    TJobProgress* Progress;   // in the free part of the status bar while a job runs
    TPanel* NamePanel;
    TButton* bOpenNames;
    TDBGrid* DBGridNames;
    TPanel* FamilyPanel;
    TButton* bOpenFamilies;
    TDBGrid* DBGridFamilies;

    void AddRecordsClick(void* Sender);
    void bOpenNamesClick(void* Sender);
    void bOpenFamiliesClick(void* Sender);
    void bTerminateClick(void* Sender);
    void FormClose(void* Sender, TCloseAction& Action);
};

extern TForm1* Form1;
/// The current bulk-insert worker, or none. Owned by the window; released before the next.
extern TArrayDMLThread* ArrayDMLThread;
/// The current grid loaders, or none. A loader asked to stop is always released at once.
extern TNamesThread* NamesThread;
extern TFamiliesThread* FamiliesThread;
