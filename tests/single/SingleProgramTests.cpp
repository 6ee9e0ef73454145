// The single-purpose program, driven as a person would: click, answer the prompt, read the
// label; the table is checked on the test run's own server.

#include "ArrayDMLThreadUnit.h"
#include "DataModule.h"
#include "GuiTest.h"
#include "MainUnit.h"
#include "ProgramStartUp.h"
#include "data/Manager.h"
#include "support/TestServer.h"
#include "ui/Application.h"
#include "ui/Progress.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using rvtest::TestServer;

namespace {

const QString kSuccess = QStringLiteral("Записи успешно добавлены в таблицу");

const auto* const kStartUp = rvgui::StartUp(Form1, DataModule1);

class SingleProgram : public ::testing::Test {
protected:
    void SetUp() override {
        server().exec("delete from tolvin_db.users");
        Form1->myLabel->SetCaption(QString());
    }
    void TearDown() override {
        rvgui::disarmAll();
        // Workers of this test end before the next one starts.
        EXPECT_TRUE(rvgui::waitUntil([] { return TThread::RunningCount() == 0; }, 60s));
    }
    static TestServer& server() { return TestServer::Shared(); }

    static void Answer(const QString& text) {
        rvgui::answerNextPrompt(text);
        rvgui::clickButton(Form1->AddRecords);
    }
};

TEST_F(SingleProgram, AnswerThreeFillsTheTableAndShowsTheSuccessText) {
    server().exec("insert into tolvin_db.users (idUsers, Name) values (77, 'earlier run')");
    Answer(QStringLiteral("3"));
    ASSERT_TRUE(rvgui::waitUntil([] { return Form1->myLabel->text() == kSuccess; }, 30s));
    const auto rows = server().query(
        "select idUsers, Name, Family, Role, Login, Password, `E-mail`, Balance "
        "from tolvin_db.users order by idUsers");
    ASSERT_EQ(rows.size(), 3u);
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i][0], std::to_string(i + 1));
        const char* texts[] = {"name", "family", "role", "login", "password", "email"};
        for (size_t c = 0; c < 6; ++c)
            EXPECT_EQ(rows[i][c + 1], std::optional<std::string>(texts[c]));
        EXPECT_EQ(rows[i][7], std::optional<std::string>("2000.12"));
    }
    // The label sized itself to the text and kept its place.
    EXPECT_EQ(Form1->myLabel->x(), 144);
    EXPECT_EQ(Form1->myLabel->y(), 88);
    EXPECT_GT(Form1->myLabel->width(), 100);
}

TEST_F(SingleProgram, AnswersThatAreNoNumberShowTheConversionErrorAndStartNothing) {
    struct Case {
        const char* answer;   // nullptr: cancel
        const char* message;
    };
    const Case cases[] = {
        {"abc", "'abc' is not a valid integer value"},
        {nullptr, "'' is not a valid integer value"},
        {"5 ", "'5 ' is not a valid integer value"},
        {"2147483648", "'2147483648' is not a valid integer value"},
    };
    server().exec("insert into tolvin_db.users (idUsers, Name) values (42, 'kept')");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer ? c.answer : "(cancel)");
        auto box = rvgui::watchNextMessageBox();
        if (c.answer)
            rvgui::answerNextPrompt(QString::fromUtf8(c.answer));
        else
            rvgui::cancelNextPrompt();
        rvgui::clickButton(Form1->AddRecords);
        const auto seen = box.wait(10s);
        ASSERT_TRUE(seen.has_value());
        EXPECT_EQ(seen->text, QString::fromUtf8(c.message));
        EXPECT_EQ(seen->title, Application->Title);
        EXPECT_EQ(TThread::RunningCount(), 0);
        EXPECT_EQ(Form1->myLabel->text(), QString());
    }
    EXPECT_EQ(server().scalar("select count(*) from tolvin_db.users where idUsers=42"), 1);
    EXPECT_EQ(server().scalar("select count(*) from tolvin_db.users"), 1);
}

TEST_F(SingleProgram, TwoQuickAnswersRunTwoWorkersThatBothEnd) {
    Answer(QStringLiteral("5"));
    Answer(QStringLiteral("7"));
    ASSERT_TRUE(rvgui::waitUntil([] { return TThread::RunningCount() == 0; }, 60s));
    EXPECT_EQ(Form1->myLabel->text(), kSuccess);
    // Each job empties the table and inserts its rows atomically; whichever order the server
    // served them in, the table holds exactly one job's rows.
    const long long n = server().scalar("select count(*) from tolvin_db.users");
    EXPECT_TRUE(n == 5 || n == 7) << n;
    EXPECT_EQ(server().scalar("select max(idUsers) from tolvin_db.users"), n);
}

TEST_F(SingleProgram, CountsThatCannotBeInsertedShowNothingAndKeepTheProgramUsable) {
    // Zero rows is a job that empties the table; a negative count or one too large for memory
    // fails after the delete, quietly, like every failed job.
    struct Case {
        const char* answer;
        const bool success;
    };
    const Case cases[] = {{"0", true}, {"-5", false}, {"2147483647", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        server().exec("insert into tolvin_db.users (idUsers) values (1)");
        Answer(QString::fromUtf8(c.answer));
        ASSERT_TRUE(rvgui::waitUntil([] { return TThread::RunningCount() == 0; }, 60s));
        rvgui::settle();   // let a last report arrive
        EXPECT_EQ(Form1->myLabel->text(), c.success ? kSuccess : QString());
        EXPECT_EQ(server().scalar("select count(*) from tolvin_db.users"), 0);
    }
    Answer(QStringLiteral("2"));
    ASSERT_TRUE(rvgui::waitUntil([] { return Form1->myLabel->text() == kSuccess; }, 30s));
    EXPECT_EQ(server().scalar("select count(*) from tolvin_db.users"), 2);
}

// Under the label: while the table is emptied (held here by a lock) it says so, then it counts
// the rows sent.
TEST_F(SingleProgram, ProgressShowsUnderTheLabelWhileJobsRunSayingWhatTheyDo) {
    EXPECT_FALSE(Form1->Progress->isVisible());
    QStringList counts;   // the text at each change of the bar's value
    const auto recorder = QObject::connect(Form1->Progress, &QProgressBar::valueChanged,
                                           [&counts] { counts << Form1->Progress->text(); });
    server().exec("LOCK TABLES tolvin_db.users WRITE");
    Answer(QStringLiteral("300000"));
    const bool emptying = rvgui::waitUntil(
        [] {
            return Form1->Progress->isVisible() &&
                   Form1->Progress->text() == QStringLiteral("emptying the table…");
        },
        30s);
    EXPECT_GT(Form1->Progress->y(), Form1->myLabel->geometry().bottom());
    EXPECT_EQ(Form1->myLabel->text(), QString());
    server().exec("UNLOCK TABLES");
    ASSERT_TRUE(emptying) << Form1->Progress->text().toStdString();
    ASSERT_TRUE(rvgui::waitUntil([] { return Form1->myLabel->text() == kSuccess; }, 60s));
    QObject::disconnect(recorder);
    EXPECT_FALSE(Form1->Progress->isVisible());
    ASSERT_FALSE(counts.isEmpty());
    EXPECT_EQ(counts.back(), QStringLiteral("300,000 / 300,000"))
        << counts.join(", ").toStdString();
}

TEST_F(SingleProgram, AnUnreachableServerShowsNoSuccess) {
    server().stop();
    Answer(QStringLiteral("3"));
    ASSERT_TRUE(rvgui::waitUntil([] { return TThread::RunningCount() == 0; }, 30s));
    rvgui::settle();
    EXPECT_EQ(Form1->myLabel->text(), QString());
    server().start();
    // Still usable once the server is back.
    Answer(QStringLiteral("1"));
    ASSERT_TRUE(rvgui::waitUntil([] { return Form1->myLabel->text() == kSuccess; }, 30s));
    EXPECT_EQ(server().scalar("select count(*) from tolvin_db.users"), 1);
}

TEST(SingleWindow, PlacesAndSizes) {
    ASSERT_NE(Form1, nullptr);
    EXPECT_EQ(Form1->windowTitle(), QStringLiteral("Rowvane"));
    EXPECT_EQ(Form1->size(), QSize(707, 342));
    EXPECT_EQ(Form1->AddRecords->geometry(), QRect(240, 176, 193, 25));
    EXPECT_EQ(Form1->AddRecords->text(), QStringLiteral("Connect and Add Records"));
    EXPECT_EQ(Form1->myLabel->font().pixelSize(), 27);
    EXPECT_EQ(Form1->font().pixelSize(), 11);
}

}   // namespace
