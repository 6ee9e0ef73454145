// main() of the GUI test executables: the real application object on Qt's offscreen
// platform (unless QT_QPA_PLATFORM says otherwise), then the tests on the UI thread.

#include "rtl/Thread.h"
#include "ui/Application.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QtGlobal>

#include <unistd.h>
#include <cstdio>
#include <iostream>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    ::testing::InitGoogleTest(&argc, argv);
    Application->Initialize(argc, argv);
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
