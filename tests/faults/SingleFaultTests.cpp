// The single-purpose program's count prompt with every kind of answer: the conversion error
// dialog, or a job with that count, driven through its window.

#include "ArrayDMLThreadUnit.h"
#include "CountAnswers.h"
#include "DataModule.h"
#include "GuiTest.h"
#include "MainUnit.h"
#include "ProgramStartUp.h"
#include "support/TestServer.h"
#include "ui/Application.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using rvtest::TestServer;

namespace {

const QString kSuccess = QStringLiteral("Записи успешно добавлены в таблицу");

// The program's own start-up, once per test process, against the test run's server.
const auto* const kStartUp = rvgui::StartUp(Form1, DataModule1);

long long Count() {
    return TestServer::Shared().scalar("select count(*) from tolvin_db.users");
}

TEST(SingleFaults, CountAnswersShowTheConversionErrorOrRunAJobWithTheirCount) {
    auto& server = TestServer::Shared();
    for (const auto& c : rvfault::kCountAnswers) {
        SCOPED_TRACE(std::string("answer '") + c.answer + "'");
        server.exec("delete from tolvin_db.users");
        server.exec("insert into tolvin_db.users (idUsers) values (424242)");
        auto box = rvgui::watchNextMessageBox();
        rvgui::answerNextPrompt(QString::fromUtf8(c.answer));
        rvgui::clickButton(Form1->AddRecords);
        if (!c.count) {
            const auto seen = box.wait(10s);
            ASSERT_TRUE(seen.has_value());
            EXPECT_EQ(seen->text, QStringLiteral("'") + QString::fromUtf8(c.answer) +
                                      QStringLiteral("' is not a valid integer value"));
            EXPECT_EQ(seen->icon, QMessageBox::Critical);
            EXPECT_EQ(TThread::RunningCount(), 0) << "a worker started";
            EXPECT_EQ(Count(), 1);
            EXPECT_EQ(Form1->myLabel->text(), QString());
            continue;
        }
        ASSERT_TRUE(rvgui::waitUntil([] { return TThread::RunningCount() == 0; }, 60s));
        rvgui::settle();   // a last report on its way
        EXPECT_FALSE(box.wait(0ms).has_value());
        EXPECT_EQ(ArraySize, *c.count);
        EXPECT_EQ(Form1->myLabel->text(), c.refused ? QString() : kSuccess);
        EXPECT_EQ(Count(), c.refused ? 0 : *c.count);
    }
}

}   // namespace
