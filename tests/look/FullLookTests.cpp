// The full program's window under a real X server: its geometry there, and a picture of it
// with both grids filled.

#include "ArrayDMLThreadUnit.h"
#include "DataModule.h"
#include "FamiliesThread.h"
#include "FullWindowPlaces.h"
#include "GuiTest.h"
#include "ProgramStartUp.h"
#include "LookSupport.h"
#include "MainUnit.h"
#include "NamesThread.h"
#include "support/TestServer.h"
#include "ui/Application.h"
#include "ui/DBGrid.h"
#include "ui/StyleManager.h"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QWindow>

using namespace std::chrono_literals;
using rvtest::TestServer;

namespace {

const QString kSuccess = QStringLiteral("Записи успешно добавлены в таблицу");

// The program's own start-up (ProjectRowvane2.cpp), style included, against the test run's server.
const auto* const kStartUp = rvgui::StartUp(Form1, DataModule1, {.applyStyle = true});

QString Status() {
    return Form1->StatusBar1->Panels[0]->Text();
}
bool Loaded(TDBGrid* g) {
    return g->DataSet() != nullptr;
}
QString Title(TDBGrid* g, int c) {
    return g->model()->headerData(c, Qt::Horizontal).toString();
}
QString Cell(TDBGrid* g, int r, int c) {
    return g->model()->index(r, c).data().toString();
}

class FullLook : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(rvlook::OnXServer()) << "the look tests need an X server (QT_QPA_PLATFORM=xcb)";
        ASSERT_TRUE(rvlook::ShowOnScreen(Form1));
        ASSERT_TRUE(rvlook::Activate(Form1));
    }
    void TearDown() override {
        rvgui::disarmAll();
        EXPECT_TRUE(rvgui::waitUntil([] { return TThread::RunningCount() == 0; }, 60s));
    }
};

TEST_F(FullLook, TheWindowHasItsDesignedSizeAndPlacesOnTheXServer) {
    EXPECT_EQ(Form1->windowTitle(), QStringLiteral("Rowvane2"));
    EXPECT_EQ(Form1->size(), QSize(716, 365));
    const QImage picture = rvlook::GrabWindow(Form1);
    EXPECT_EQ(picture.size(), QSize(716, 365));
    EXPECT_GT(rvlook::DistinctColours(picture), 2) << "the window was not painted";
    EXPECT_EQ(Form1->windowHandle()->geometry().size(), QSize(716, 365));

    for (const auto& p : rvfull::kWindowPlaces) {
        SCOPED_TRACE(p.name);
        auto* w = Form1->findChild<QWidget*>(QString::fromUtf8(p.name));
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(w->isVisible());
        EXPECT_EQ(w->geometry(), p.rect);
    }
    EXPECT_EQ(Form1->bOpenNames->parentWidget(), Form1->NamePanel);
    EXPECT_EQ(Form1->DBGridNames->parentWidget(), Form1->NamePanel);
    EXPECT_EQ(Form1->bOpenFamilies->parentWidget(), Form1->FamilyPanel);
    EXPECT_EQ(Form1->DBGridFamilies->parentWidget(), Form1->FamilyPanel);
    EXPECT_EQ(Form1->StatusBar1->Panels.Count(), 1);
    EXPECT_EQ(Form1->StatusBar1->Panels[0]->Width(), 200);
}

TEST_F(FullLook, BothGridsShowTheTableFromTheirOwnLoaders) {
    rvgui::answerNextPrompt(QStringLiteral("100"));
    rvgui::clickButton(Form1->AddRecords);
    ASSERT_TRUE(rvgui::waitUntil([] { return Status() == kSuccess; }, 30s));
    ASSERT_EQ(TestServer::Shared().scalar("select count(*) from tolvin_db.users"), 100);

    rvgui::clickButton(Form1->bOpenNames);
    ASSERT_TRUE(rvgui::waitUntil(
        [] { return Loaded(Form1->DBGridNames) && NamesThread && NamesThread->Finished(); }, 30s));
    EXPECT_EQ(Status(), QStringLiteral(" Not Terminated"));
    rvgui::clickButton(Form1->bOpenFamilies);
    ASSERT_TRUE(rvgui::waitUntil(
        [] {
            return Loaded(Form1->DBGridFamilies) && FamiliesThread && FamiliesThread->Finished();
        },
        30s));

    for (TDBGrid* g : {Form1->DBGridNames, Form1->DBGridFamilies}) {
        SCOPED_TRACE(g->objectName().toStdString());
        EXPECT_EQ(Title(g, 0), QStringLiteral("idUsers"));
        EXPECT_GT(g->model()->rowCount(), 10);
        EXPECT_EQ(Cell(g, 0, 0), QStringLiteral("1"));
        // The rows the grid shows fill its height: more than a handful are visible.
        EXPECT_GT(g->rowAt(g->viewport()->height() - 1), 5);
    }
    EXPECT_EQ(Title(Form1->DBGridNames, 1), QStringLiteral("name"));
    EXPECT_EQ(Cell(Form1->DBGridNames, 0, 1), QStringLiteral("SomeName"));
    EXPECT_EQ(Cell(Form1->DBGridFamilies, 0, 1), QStringLiteral("SomeFamily"));

    ASSERT_TRUE(rvlook::ShowOnScreen(Form1));
    const QImage picture = rvlook::GrabWindow(Form1);
    EXPECT_EQ(picture.size(), QSize(716, 365));
    EXPECT_GT(rvlook::DistinctColours(picture), 2);
    EXPECT_TRUE(rvlook::Save(picture, QStringLiteral("full-grids")));
}

}   // namespace
