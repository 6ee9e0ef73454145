#pragma once
// A program's own start-up, once per test process, against the test run's server: the tests
// then drive the very window and data module the program would create.

#include "GuiTest.h"
#include "support/TestServer.h"
#include "ui/Application.h"
#include "ui/StyleManager.h"

#include <gtest/gtest.h>

namespace rvgui {

struct StartUpOptions {
    bool applyStyle = false;   // TrySetStyle("Onyx Blue", true), as the entry does
};

template <class TForm, class TModule>
class ProgramStartUp : public ::testing::Environment {
public:
    ProgramStartUp(TForm*& form, TModule*& module, StartUpOptions options)
        : form_(form), module_(module), options_(options) {}
    void SetUp() override {
        rvtest::TestServer::Shared().useAsProgramServer();
        Application->MainFormOnTaskBar = true;
        if (options_.applyStyle) {
            auto unexpected = watchNextMessageBox();   // closes a "not found" box, if any
            EXPECT_TRUE(TStyleManager::TrySetStyle(QStringLiteral("Onyx Blue"), true));
            EXPECT_FALSE(unexpected.wait(std::chrono::milliseconds(0)).has_value())
                << "the style was not found";
        }
        Application->CreateForm(form_);
        Application->CreateForm(module_);
        form_->show();
    }

private:
    TForm*& form_;
    TModule*& module_;
    StartUpOptions options_;
};

/// Registers the start-up; use at namespace scope: `const auto* kStartUp = StartUp(Form1,
/// DataModule1);`
template <class TForm, class TModule>
::testing::Environment* StartUp(TForm*& form, TModule*& module, StartUpOptions options = {}) {
    return ::testing::AddGlobalTestEnvironment(
        new ProgramStartUp<TForm, TModule>(form, module, options));
}

}   // namespace rvgui
