// The single-purpose program's window under a real X server: its geometry there, and
// pictures of it before and after a job, of the prompt and of the error dialogs.

#include "ArrayDMLThreadUnit.h"
#include "DataModule.h"
#include "GuiTest.h"
#include "LookSupport.h"
#include "MainUnit.h"
#include "ProgramStartUp.h"
#include "support/TestServer.h"
#include "ui/Application.h"
#include "ui/StyleManager.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QIcon>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QWindow>

using namespace std::chrono_literals;
using rvtest::TestServer;

namespace {

const QString kSuccess = QStringLiteral("Записи успешно добавлены в таблицу");

// The program's own start-up (ProjectRowvane.cpp), style included, against the test run's server.
const auto* const kStartUp = rvgui::StartUp(Form1, DataModule1, {.applyStyle = true});

TestServer& server() {
    return TestServer::Shared();
}

// All tests here work on the one global Form1, which the fixture does not rebuild, so changes a
// test makes to it can reach the next one.
class SingleLook : public ::testing::Test {
protected:
    void SetUp() override {
        // The platform is checked first because the pictures mean nothing elsewhere; a failed
        // assertion here skips the test body.
        ASSERT_TRUE(rvlook::OnXServer()) << "the look tests need an X server (QT_QPA_PLATFORM=xcb)";
        ASSERT_TRUE(rvlook::ShowOnScreen(Form1));
        ASSERT_TRUE(rvlook::Activate(Form1));
    }
    void TearDown() override {
        // Disarming comes first, so an action left over from a failed test cannot act on a later
        // dialog; then running threads must end before the next test starts.
        rvlook::DisarmAll();
        rvgui::disarmAll();
        EXPECT_TRUE(rvgui::waitUntil([] { return TThread::RunningCount() == 0; }, 60s));
    }
};

/// What a modal message box showed; filled by the action that grabbed and closed it.
struct BoxSeen {
    bool seen = false;
    QString text;
    QStringList buttons;
    QImage picture;
};

/// When the next message box opens: takes a picture of it over the window, records it and
/// presses its only button.
void GrabAndCloseNextBox(BoxSeen& out) {
    // The action keeps a reference to out, so out must outlive it or the action must be disarmed
    // first.
    rvlook::WhenOpens<QMessageBox>([&out](QMessageBox* box) {
        // The box has to be painted before the grab, or the picture could miss its contents.
        EXPECT_TRUE(rvlook::ShowOnScreen(box));
        out.picture = rvlook::GrabScreenArea(rvlook::AreaOf(Form1, box));
        out.text = box->text();
        for (QAbstractButton* b : box->buttons())
            out.buttons << b->text();
        // Set after the other fields, so a caller that sees true finds them filled.
        out.seen = true;
        // Either branch closes the box, since a modal box left open would block the code that
        // opened it. An unexpected number of buttons is left for the caller to notice in
        // out.buttons.
        if (box->buttons().size() == 1)
            rvgui::clickButton(box->buttons().first());
        else
            box->reject();
    });
}

TEST_F(SingleLook, TheWindowHasItsDesignedSizeAndPlacesOnTheXServer) {
    EXPECT_EQ(Form1->windowTitle(), QStringLiteral("Rowvane"));
    EXPECT_EQ(Form1->size(), QSize(707, 342));
    // The X window itself, not just Qt's idea of it: the server's picture has the client size.
    const QImage picture = rvlook::GrabWindow(Form1);
    EXPECT_EQ(picture.size(), QSize(707, 342));
    EXPECT_GT(rvlook::DistinctColours(picture), 2) << "the window was not painted";
    // Checks the native window's geometry as well, so Qt's widget size, the picture and the window
    // must all agree on 707x342.
    EXPECT_EQ(Form1->windowHandle()->geometry().size(), QSize(707, 342));

    // Only the label's position and height are compared, as its width follows its text, which is
    // empty at this point.
    EXPECT_EQ(Form1->myLabel->pos(), QPoint(144, 88));
    EXPECT_EQ(Form1->myLabel->height(), 33);
    EXPECT_EQ(Form1->AddRecords->geometry(), QRect(240, 176, 193, 25));
    EXPECT_EQ(Form1->AddRecords->text(), QStringLiteral("Connect and Add Records"));
    EXPECT_EQ(Form1->myLabel->text(), QString());
    EXPECT_TRUE(rvlook::Save(picture, QStringLiteral("single-before")));
}

TEST_F(SingleLook, AnswerThreeShowsTheSuccessTextInTheLargeLabel) {
    // Starting from an empty table makes the final count exactly the number typed into the prompt.
    server().exec("delete from tolvin_db.users");
    QImage prompt;
    QString title, label;
    // Armed before the click on AddRecords, which returns only after the prompt has closed. The
    // captured variables are therefore filled by the time they are checked below.
    rvgui::onNextPrompt([&](QInputDialog* dialog) {
        auto* edit = dialog->findChild<QLineEdit*>();
        auto* buttons = dialog->findChild<QDialogButtonBox*>();
        if (!edit || !buttons || !buttons->button(QDialogButtonBox::Ok)) {
            ADD_FAILURE() << "the prompt has no line edit or no OK button";
            dialog->reject();   // never left open: the click that opened it would not return
            return;
        }
        edit->setFocus();
        rvgui::typeText(edit, QStringLiteral("3"));
        // Grabbed after typing, so the picture shows the 3 in the line edit.
        EXPECT_TRUE(rvlook::ShowOnScreen(dialog));
        prompt = rvlook::GrabScreenArea(rvlook::AreaOf(Form1, dialog));
        // Title and label are read while the dialog is still open, before OK ends it.
        title = dialog->windowTitle();
        label = dialog->labelText();
        rvgui::clickButton(buttons->button(QDialogButtonBox::Ok));
    });
    rvgui::clickButton(Form1->AddRecords);
    EXPECT_EQ(title, QStringLiteral("Сколько записей добавить?"));
    EXPECT_EQ(label, QStringLiteral("Число записей"));
    ASSERT_FALSE(prompt.isNull()) << "the prompt did not open";
    EXPECT_GT(rvlook::DistinctColours(prompt), 2);
    EXPECT_TRUE(rvlook::Save(prompt, QStringLiteral("prompt")));

    // The job may finish after the click has returned, so the success text is awaited first and
    // the rows are counted only then.
    ASSERT_TRUE(rvgui::waitUntil([] { return Form1->myLabel->text() == kSuccess; }, 30s));
    EXPECT_EQ(server().scalar("select count(*) from tolvin_db.users"), 3);
    // The label sized itself to the text and kept its place.
    EXPECT_EQ(Form1->myLabel->pos(), QPoint(144, 88));
    // Lower bounds instead of exact sizes, because the text's extent depends on the machine's
    // fonts.
    EXPECT_GE(Form1->myLabel->height(), 33);
    EXPECT_GT(Form1->myLabel->width(), 200);
    // Repaints the form so that the grab below holds the new label text.
    ASSERT_TRUE(rvlook::ShowOnScreen(Form1));
    const QImage after = rvlook::GrabWindow(Form1);
    EXPECT_EQ(after.size(), QSize(707, 342));
    EXPECT_TRUE(rvlook::Save(after, QStringLiteral("single-after")));
}

TEST_F(SingleLook, ANonNumericAnswerShowsTheConversionError) {
    BoxSeen box;
    // Both actions are armed before the click: the prompt receives "abc" first, and the message
    // box that follows is recorded and closed.
    GrabAndCloseNextBox(box);
    rvgui::answerNextPrompt(QStringLiteral("abc"));
    rvgui::clickButton(Form1->AddRecords);
    ASSERT_TRUE(rvgui::waitUntil([&] { return box.seen; }, 30s));
    EXPECT_EQ(box.text, QStringLiteral("'abc' is not a valid integer value"));
    EXPECT_EQ(box.buttons, QStringList{QStringLiteral("OK")});
    // An empty label shows that no success was reported for the rejected answer.
    EXPECT_EQ(Form1->myLabel->text(), QString());
    EXPECT_GT(rvlook::DistinctColours(box.picture), 2);
    EXPECT_TRUE(rvlook::Save(box.picture, QStringLiteral("conversion-error")));
}

TEST_F(SingleLook, AnUnknownStyleShowsStyleNotFoundAndKeepsTheLook) {
    BoxSeen box;
    GrabAndCloseNextBox(box);
    EXPECT_FALSE(TStyleManager::TrySetStyle(QStringLiteral("No Such Style"), true));
    // Checked without waiting: the box has to open and close within the TrySetStyle call above.
    ASSERT_TRUE(box.seen);
    EXPECT_EQ(box.text, QStringLiteral("Style 'No Such Style' not found"));
    EXPECT_EQ(box.buttons, QStringList{QStringLiteral("Close")});
    // The style that was active before the failed call must still be the active one.
    EXPECT_EQ(TStyleManager::ActiveStyleName(), QStringLiteral("Onyx Blue"));
    EXPECT_GT(rvlook::DistinctColours(box.picture), 2);
    EXPECT_TRUE(rvlook::Save(box.picture, QStringLiteral("style-not-found")));
}

TEST_F(SingleLook, TheWindowCarriesTheProgramsIcon) {
    // The form's icon and the application's are separate settings, so both are checked for the
    // small and the large size.
    for (const QIcon& icon : {Form1->windowIcon(), QApplication::windowIcon()}) {
        ASSERT_FALSE(icon.isNull());
        EXPECT_TRUE(icon.availableSizes().contains(QSize(48, 48)));
        EXPECT_TRUE(icon.availableSizes().contains(QSize(256, 256)));
    }
    // The native window holds an icon of its own, checked apart from the widget's.
    EXPECT_FALSE(Form1->windowHandle()->icon().isNull());
}

}   // namespace
