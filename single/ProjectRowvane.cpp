// ProjectRowvane: the single-purpose program — bulk insert with its result in a large label.

#include "DataModule.h"
#include "MainUnit.h"
#include "ui/Application.h"
#include "ui/StyleManager.h"

int main(int argc, char* argv[]) {
    Application->Initialize(argc, argv);
    Application->MainFormOnTaskBar = true;
    TStyleManager::TrySetStyle(QStringLiteral("Onyx Blue"), true);
    Application->CreateForm(Form1);
    Application->CreateForm(DataModule1);
    return Application->Run();
}
