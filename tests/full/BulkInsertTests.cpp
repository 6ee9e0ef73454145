// The full program's bulk insert, driven through its window.

#include "ArrayDMLThreadUnit.h"
#include "FullTestSupport.h"
#include "FullWindowPlaces.h"
#include "MainUnit.h"
#include "ui/DBGrid.h"
#include "ui/Progress.h"

#include <QHeaderView>

using namespace rvfull;

namespace {

class FullBulkInsert : public ::testing::Test {
protected:
    void SetUp() override { Server().exec("delete from tolvin_db.users"); }
    void TearDown() override {
        rvgui::disarmAll();
        EXPECT_TRUE(rvgui::waitUntil([] { return BulkDone(); }, 120s));
    }
};

TEST_F(FullBulkInsert, AnswerFiveWritesTheFullProgramsValues) {
    AddRecords("5");
    ASSERT_TRUE(rvgui::waitUntil([] { return Status() == kSuccess; }, 30s));
    const auto rows = Server().query(
        "select idUsers, Name, Family, Role, Login, Password, `E-mail`, Balance "
        "from tolvin_db.users order by idUsers");
    ASSERT_EQ(rows.size(), 5u);
    const char* texts[] = {"SomeName",  "SomeFamily",   "SomeRole",
                           "SomeLogin", "FillerPhrase", "SomeEmail"};
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i][0], std::to_string(i + 1));
        for (size_t c = 0; c < 6; ++c)
            EXPECT_EQ(rows[i][c + 1], std::optional<std::string>(texts[c]));
        EXPECT_EQ(rows[i][7], std::optional<std::string>("2000.12"));
    }
}

TEST_F(FullBulkInsert, InvalidAnswersKeepTheEarlierCountWithoutAMessage) {
    // Cancel at the very first prompt: a job with count 0 empties the table and succeeds.
    ArraySize = 0;   // as at start-up, whatever ran before in this process
    Server().exec("insert into tolvin_db.users (idUsers) values (9)");
    AddRecords(nullptr);
    ASSERT_TRUE(rvgui::waitUntil([] { return Status() == kSuccess; }, 30s));
    EXPECT_EQ(Server().scalar("select count(*) from tolvin_db.users"), 0);

    AddRecords("5");
    ASSERT_TRUE(rvgui::waitUntil([] { return Status() == kSuccess && BulkDone(); }, 30s));
    for (const char* bad : {"abc", "", "5 ", "99999999999999999999"}) {
        SCOPED_TRACE(bad);
        Server().exec("delete from tolvin_db.users");
        auto box = rvgui::watchNextMessageBox();
        AddRecords(bad);
        ASSERT_TRUE(rvgui::waitUntil([] { return Status() == kSuccess && BulkDone(); }, 30s));
        EXPECT_FALSE(box.wait(0ms).has_value()) << "no message for a conversion error";
        EXPECT_EQ(ArraySize, 5);
        EXPECT_EQ(Server().scalar("select count(*) from tolvin_db.users"), 5);
    }
}

TEST_F(FullBulkInsert, ASecondClickWaitsForTheRunningJobAndShowsItsSuccessFirst) {
    AddRecords("200000");
    // A bound for the worker to start on a loaded machine; it returns as soon as it runs.
    ASSERT_TRUE(
        rvgui::waitUntil([] { return ArrayDMLThread && !ArrayDMLThread->Finished(); }, 60s));
    AddRecords("3");
    // The click returned only after the first worker had ended and shown its text; the
    // status was cleared at the start of the click, so the text can only be the first job's.
    EXPECT_EQ(ArrayDMLThread->Count(), 3);
    EXPECT_EQ(Status(), kSuccess);
    ASSERT_TRUE(rvgui::waitUntil([] { return BulkDone(); }, 60s));
    EXPECT_EQ(Server().scalar("select count(*) from tolvin_db.users"), 3);
}

// While the table is emptied (held here by a lock) the bar says so, then it counts the rows
// sent, as in the single-purpose program.
TEST_F(FullBulkInsert, ProgressShowsWhileALargeJobRunsSayingWhatItDoesAndHidesAfter) {
    EXPECT_FALSE(Form1->Progress->isVisible());
    QStringList counts;   // the text at each change of the bar's value
    const auto recorder = QObject::connect(Form1->Progress, &QProgressBar::valueChanged,
                                           [&counts] { counts << Form1->Progress->text(); });
    Server().exec("LOCK TABLES tolvin_db.users WRITE");
    AddRecords("300000");
    const bool emptying = rvgui::waitUntil(
        [] {
            return Form1->Progress->isVisible() &&
                   Form1->Progress->text() == QStringLiteral("emptying the table…");
        },
        30s);
    EXPECT_EQ(Status(), QString());   // the status line keeps its own texts only
    // It sits in the free part of the status bar, right of the 200-pixel panel.
    EXPECT_GE(Form1->Progress->mapTo(Form1->StatusBar1, QPoint(0, 0)).x(), 200);
    Server().exec("UNLOCK TABLES");
    ASSERT_TRUE(emptying) << Form1->Progress->text().toStdString();
    ASSERT_TRUE(rvgui::waitUntil([] { return Status() == kSuccess; }, 60s));
    QObject::disconnect(recorder);
    EXPECT_FALSE(Form1->Progress->isVisible());
    ASSERT_FALSE(counts.isEmpty());
    EXPECT_EQ(counts.back(), QStringLiteral("300,000 / 300,000"))
        << counts.join(", ").toStdString();
    EXPECT_EQ(Server().scalar("select count(*) from tolvin_db.users"), 300000);
    // A failed job hides it too.
    Server().stop();
    AddRecords("10");
    ASSERT_TRUE(rvgui::waitUntil([] { return BulkDone(); }, 30s));
    rvgui::settle();
    EXPECT_FALSE(Form1->Progress->isVisible());
    Server().start();
}

TEST_F(FullBulkInsert, AnUnreachableServerLeavesTheStatusEmpty) {
    Server().stop();
    AddRecords("3");
    ASSERT_TRUE(rvgui::waitUntil([] { return BulkDone(); }, 30s));
    rvgui::settle();
    EXPECT_EQ(Status(), QString());
    EXPECT_NE(ArrayDMLThread->FatalException(), nullptr);
    Server().start();
    AddRecords("2");
    ASSERT_TRUE(rvgui::waitUntil([] { return Status() == kSuccess; }, 30s));
}

TEST(FullWindow, ControlsSitWhereTheyBelong) {
    EXPECT_EQ(Form1->windowTitle(), QStringLiteral("Rowvane2"));
    EXPECT_EQ(Form1->size(), QSize(716, 365));
    EXPECT_EQ(Form1->font().pixelSize(), 11);
    for (const auto& p : kWindowPlaces) {
        SCOPED_TRACE(p.name);
        auto* w = Form1->findChild<QWidget*>(QString::fromUtf8(p.name));
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->geometry(), p.rect);
    }
    EXPECT_EQ(Form1->StatusBar1->Panels.Count(), 1);
    EXPECT_EQ(Form1->StatusBar1->Panels[0]->Width(), 200);
    EXPECT_EQ(Form1->AddRecords->text(), QStringLiteral("Connect and Add Records"));
    EXPECT_EQ(Form1->bTerminate->text(), QStringLiteral("Terminate"));
    // Tab order: the top panel's buttons, then each panel's button before its grid.
    QWidget* order[] = {Form1->AddRecords,  Form1->bTerminate,    Form1->bOpenNames,
                        Form1->DBGridNames, Form1->bOpenFamilies, Form1->DBGridFamilies};
    std::vector<QWidget*> chain;
    QWidget* w = Form1->AddRecords;
    do {
        if (std::find(std::begin(order), std::end(order), w) != std::end(order)) chain.push_back(w);
        w = w->nextInFocusChain();
    } while (w != Form1->AddRecords && chain.size() < std::size(order));
    EXPECT_EQ(chain, std::vector<QWidget*>(std::begin(order), std::end(order)));
}

// The window as its constructor builds it (a fresh one, not the program's): every docked
// control in its place before the window shows and after (the pending resize and show events
// must not move anything), and the docking follows the window's size and a docked control's own.
TEST(FullWindow, DockedControlsKeepTheirPlacesAndFollowTheWindowAndEachOther) {
    TForm1 form;
    auto expectPlaces = [&] {
        for (const auto& p : kWindowPlaces) {
            SCOPED_TRACE(p.name);
            auto* w = form.findChild<QWidget*>(QString::fromUtf8(p.name));
            ASSERT_NE(w, nullptr);
            EXPECT_EQ(w->geometry(), p.rect);
        }
    };
    expectPlaces();
    form.show();
    expectPlaces();
    EXPECT_EQ(form.geometry().size(), QSize(716, 365));

    form.SetClientSize(800, 400);
    EXPECT_EQ(form.TopPanel->geometry(), QRect(0, 0, 800, 41));
    EXPECT_EQ(form.StatusBar1->geometry(), QRect(0, 381, 800, 19));
    EXPECT_EQ(form.NamePanel->geometry(), QRect(0, 41, 209, 340));
    EXPECT_EQ(form.FamilyPanel->geometry(), QRect(209, 41, 209, 340));
    EXPECT_EQ(form.AddRecords->geometry(), QRect(1, 1, 193, 39));

    // A docked control that changes its own size moves its neighbours.
    form.TopPanel->resize(form.TopPanel->width(), 60);
    EXPECT_EQ(form.TopPanel->geometry(), QRect(0, 0, 800, 60));
    EXPECT_EQ(form.AddRecords->geometry(), QRect(1, 1, 193, 58));
    EXPECT_EQ(form.NamePanel->geometry(), QRect(0, 60, 209, 321));
    form.NamePanel->resize(100, form.NamePanel->height());
    EXPECT_EQ(form.FamilyPanel->geometry(), QRect(100, 60, 209, 321));
}

}   // namespace
