// The connection definition every worker opens its connection through.

#include "DataModule.h"
#include "Settings.h"
#include "data/Manager.h"
#include "support/DataLayerState.h"
#include "support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

TEST(DataModuleDefinition, RegisteredOnceAndFoundWithoutRegardToCase) {
    TDataModule1& dm = *DataModule1;   // created by the program's start-up in the fixture
    EXPECT_TRUE(dm.IsConnectionDef("MyConnDefName"));
    EXPECT_TRUE(dm.IsConnectionDef("myconndefname"));
    EXPECT_FALSE(dm.IsConnectionDef("Other"));
    const int before = dm.FDManager1->ConnectionDefs().Count();
    dm.CreateMyConnDefName(&dm);
    dm.CreateMyConnDefName(&dm);
    EXPECT_EQ(dm.FDManager1->ConnectionDefs().Count(), before);
    EXPECT_TRUE(dm.FDManager1->Active());
}

TEST(DataModuleDefinition, BuiltInDefinitionWhenNoFileHasOne) {
    // A fresh manager state with no definition file: the handler adds the built-in one.
    TFDManager& m = FDManager();
    const std::string saved = rvtest::envValue("FDCONNECTIONDEFS").value_or("");
    rvtest::ManagerReset reset([] { DataModule1->DataModuleCreate(DataModule1); });
    const std::string empty = testing::TempDir() + "/empty-defs.ini";
    std::ofstream(empty) << "; nothing here\n";
    m.SetConnectionDefFileName(empty);
    EXPECT_FALSE(DataModule1->IsConnectionDef("MyConnDefName"));
    {
        const rvtest::ScopedEnv password("ROWVANE_DB_PASSWORD", "from-setting");
        DataModule1->DataModuleCreate(DataModule1);
    }
    ASSERT_EQ(m.ConnectionDefs().Count(), 1);
    const TFDConnectionDef& d = m.ConnectionDefs().Items(0);
    EXPECT_EQ(d.Name, "MyConnDefName");
    const char* expected[] = {"DriverID=MySQL23", "DataBase=tolvin_db", "Password=from-setting",
                              "User_Name=root",   "Port=3306",          "Server=127.0.0.1"};
    ASSERT_EQ(d.Params.Count(), 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(d.Params[i], expected[i]);
    EXPECT_TRUE(m.Active());
    // Back to the test server's definition for the other tests.
    reset.restore();
    EXPECT_EQ(m.ConnectionDefs().Items(0).Source, saved);
}

// Where the password comes from: the environment, else the user's settings file, else the
// built-in one; the scripts read it the same way.
TEST(Settings, PasswordFromEnvironmentThenSettingsFileThenBuiltIn) {
    struct Case {
        const char* what;
        std::optional<std::string> env;   // ROWVANE_DB_PASSWORD; nullopt: unset
        std::optional<std::string> ini;   // rowvane.ini text; nullopt: no file
        std::string expected;
    };
    const Case cases[] = {
        {"nothing set", std::nullopt, std::nullopt, "quartzfen"},
        {"environment", "from-env", "[Database]\nPassword=from-file\n", "from-env"},
        {"empty environment counts as unset", "", "[Database]\nPassword=from-file\n", "from-file"},
        {"settings file", std::nullopt, "[Database]\nPassword=from-file\n", "from-file"},
        {"settings file without the key", std::nullopt, "[Database]\nUser=x\n", "quartzfen"},
        {"unreadable settings file", std::nullopt, "Password without a section\n", "quartzfen"},
    };
    const std::string home = testing::TempDir() + "/settings-home";
    const rvtest::ScopedEnv xdg("XDG_CONFIG_HOME", home);
    const rvtest::ScopedEnv password("ROWVANE_DB_PASSWORD", std::nullopt);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(home);
        std::filesystem::create_directories(home + "/rowvane");
        if (c.ini) std::ofstream(home + "/rowvane/rowvane.ini") << *c.ini;
        password.set(c.env);
        EXPECT_EQ(DatabasePassword(), c.expected);
    }
    std::filesystem::remove_all(home);
}

}   // namespace
