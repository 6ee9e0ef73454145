#include "DataModule.h"

#include "Settings.h"
#include "rtl/StringList.h"
#include "ui/Application.h"

#include <filesystem>

TDataModule1* DataModule1 = nullptr;

TDataModule1::TDataModule1() : FDManager1(&FDManager())
{
#ifdef ROWVANE_FULL
    // The full program names its driver definition file beside its build output and comes up
    // with the manager already active. An installed copy, away from its build tree, falls back
    // to the usual places.
    try {
        const std::string drivers = RV_BUILD_OUTPUT_DIR "/FDDrivers.ini";
        std::error_code ec;
        if (std::filesystem::exists(drivers, ec))
            FDManager1->SetDriverDefFileName(drivers);
        FDManager1->SetActive(true);
    } catch (...) {
        Application->HandleException(std::current_exception());
    }
#endif
}

void TDataModule1::DataModuleCreate(void* Sender)
{
    (void)Sender;
    CreateMyConnDefName(this);
    FDManager1->SetActive(true);
}

bool TDataModule1::IsConnectionDef(const std::string& AName)
{
    TStringList SL;
    auto& defs = FDManager1->ConnectionDefs();
    for (int i = 0; i < defs.Count(); ++i)
        SL.Add(defs.Items(i).Name);
    return SL.IndexOf(AName) != -1;
}

void TDataModule1::CreateMyConnDefName(void* Sender)
{
    (void)Sender;
    if (IsConnectionDef("MyConnDefName"))
        return;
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
