#include "DataModule.h"

#include "Settings.h"
#include "rtl/StringList.h"

TDataModule1* DataModule1 = nullptr;

TDataModule1::TDataModule1() : FDManager1(&FDManager()) {
#ifdef ROWVANE_FULL
    // The full program names its driver definition file and comes up with the manager already
    // active: the one installed with it (ProgramDriverDefFile); without one, the usual places.
    try {
        if (const std::string drivers = ProgramDriverDefFile(); !drivers.empty())
            FDManager1->SetDriverDefFileName(drivers);
        FDManager1->SetActive(true);
    } catch (...) {
        // Not shown here: the create handler activates the manager again, meets the same fault
        // in the same file and reports it, so the user sees it once.
    }
#endif
}

void TDataModule1::DataModuleCreate(void* Sender) {
    (void)Sender;
    CreateMyConnDefName(this);
    FDManager1->SetActive(true);
}

bool TDataModule1::IsConnectionDef(const std::string& AName) {
    TStringList SL;
    auto& defs = FDManager1->ConnectionDefs();
    for (int i = 0; i < defs.Count(); ++i)
        SL.Add(defs.Items(i).Name);
    return SL.IndexOf(AName) != -1;
}

void TDataModule1::CreateMyConnDefName(void* Sender) {
    (void)Sender;
    if (IsConnectionDef("MyConnDefName")) return;
    const std::string DriverID = "MySQL23";
    TStringList oParams;
    oParams.Add("DriverID=" + DriverID);
    oParams.Add("DataBase=tolvin_db");
    oParams.Add("Password=" + DatabasePassword());
    oParams.Add("User_Name=root");
    oParams.Add("Port=3306");
    // The server runs on this machine; loopback over TCP reaches it without name lookups.
    oParams.Add("Server=127.0.0.1");
    FDManager1->AddConnectionDef("MyConnDefName", DriverID, oParams, false);
}
