// The single-purpose program's count prompt with every kind of answer: the conversion error
// dialog, or a job with that count, driven through its window.

#include "ArrayDMLThreadUnit.h"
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
    struct Case {
        const char* answer;
        std::optional<int> count;   // nullopt: the conversion error, and no job
        bool success;               // the job ends with the success text
    };
    const Case cases[] = {
        {"", {}, false},
        {"   ", {}, false},
        {"abc", {}, false},
        {"5 ", {}, false},
        {"2147483648", {}, false},
        {"-2147483649", {}, false},
        {"99999999999999999999", {}, false},
        {"\xEF\xBC\x95", {}, false},   // full-width 5
        {"\xD9\xA5", {}, false},       // Arabic-Indic 5
        {" 5", 5, true},
        {"+5", 5, true},
        {"$1F", 31, true},
        {"x1f", 31, true},
        {"0x1F", 31, true},
        {"0", 0, true},
        // The array size is refused: the table is emptied, then the job ends quietly.
        {"-5", -5, false},
        {"2147483647", 2147483647, false},   // parameter arrays that memory cannot hold
        {"3", 3, true},
    };
    auto& server = TestServer::Shared();
    for (const auto& c : cases) {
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
        EXPECT_EQ(Form1->myLabel->text(), c.success ? kSuccess : QString());
        EXPECT_EQ(Count(), c.success ? *c.count : 0);
    }
}

}   // namespace
