#pragma once
// The data module: registers the connection definition every worker opens its connection
// through. Built by both programs; only the manager's start-up settings differ (ROWVANE_FULL).

#include "data/Manager.h"

#include <string>

class TDataModule1 {
public:
    TDataModule1();   // the module's stored settings; the create handler runs after, via DoCreate
    TDataModule1(const TDataModule1&) = delete;
    TDataModule1& operator=(const TDataModule1&) = delete;

    void DoCreate() { DataModuleCreate(this); }

    void DataModuleCreate(void* Sender);
    /// Registers "MyConnDefName" unless the manager already holds a definition of that name.
    void CreateMyConnDefName(void* Sender);
    /// True when the manager holds a definition named AName, letter case ignored.
    bool IsConnectionDef(const std::string& AName);

    TFDManager* FDManager1;
    TFDPhysMySQLDriverLink FDPhysMySQLDriverLink1;
};

extern TDataModule1* DataModule1;
