// main() of the GUI test executables: the real application object on Qt's offscreen
// platform (unless QT_QPA_PLATFORM says otherwise), then the tests on the UI thread.
//
// No test can wait forever in a dialog: the dialog guard (GuiTest.h) fails a test whose
// message box or prompt nobody answers and closes it, and a test that ends with a dialog still
// open fails by name, the dialog closed so that the next test starts without it.

#include "GuiTest.h"
#include "rtl/Thread.h"
#include "ui/Application.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QtGlobal>

#include <unistd.h>
#include <cstdio>
#include <iostream>

namespace {

// Runs before the result printer sees the test's end, so that what it adds shows in the test's
// own verdict.
class LeftDialogCheck : public ::testing::EmptyTestEventListener {
public:
    void OnTestEnd(const ::testing::TestInfo& info) override {
        const QStringList left = rvgui::closeOpenDialogs();
        for (const QString& d : left)
            ADD_FAILURE() << info.test_suite_name() << "." << info.name()
                          << " left a dialog open: \"" << d.toStdString()
                          << "\" (closed by the test program)";
        if (!left.isEmpty()) rvgui::settle();
    }
};

}   // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    ::testing::InitGoogleTest(&argc, argv);
    Application->Initialize(argc, argv);
    rvgui::installDialogGuard();
    // After the result printer: the end of a test reaches the listeners in reverse order.
    ::testing::UnitTest::GetInstance()->listeners().Append(new LeftDialogCheck);
    const int rc = RUN_ALL_TESTS();
    if (TThread::RunningCount() > 0) {
        // A test left a worker running; the programs end the same way (no waiting).
        std::cout.flush();
        std::cerr.flush();
        std::fflush(nullptr);
        ::_exit(rc);
    }
    Application->Finalize();
    return rc;
}
