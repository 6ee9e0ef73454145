#include "ui/Dialogs.h"

#include "GuiTest.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QTimer>

using namespace std::chrono_literals;

namespace {

class InputQueryTest : public ::testing::Test {
protected:
    void TearDown() override { rvgui::disarmAll(); }
};

TEST_F(InputQueryTest, ShowsCaptionPromptValueAndTwoButtons) {
    QString title, label, field;
    QStringList buttons;
    rvgui::onNextPrompt([&](QInputDialog* d) {
        title = d->windowTitle();
        label = d->labelText();
        field = d->findChild<QLineEdit*>()->text();
        for (auto* b : d->findChild<QDialogButtonBox*>()->buttons())
            buttons << b->text();
        d->reject();
    });
    QString value = QStringLiteral("5");
    InputQuery(QStringLiteral("Сколько записей добавить?"), QStringLiteral("Число записей"), value);
    EXPECT_EQ(title, QStringLiteral("Сколько записей добавить?"));
    EXPECT_EQ(label, QStringLiteral("Число записей"));
    EXPECT_EQ(field, QStringLiteral("5"));
    buttons.sort();
    EXPECT_EQ(buttons, (QStringList{QStringLiteral("Cancel"), QStringLiteral("OK")}));
}

TEST_F(InputQueryTest, OkReturnsTheAnswerAnythingElseKeepsTheValue) {
    struct Case {
        const char* what;
        std::function<void()> arm;
        bool accepted;
        QString value;
    };
    const Case cases[] = {
        {"typed digits, OK", [] { rvgui::answerNextPrompt(QStringLiteral("42")); }, true,
         QStringLiteral("42")},
        {"typed Cyrillic, OK", [] { rvgui::answerNextPrompt(QStringLiteral("Сто двадцать")); },
         true, QStringLiteral("Сто двадцать")},
        {"emptied, OK", [] { rvgui::answerNextPrompt(QString()); }, true, QString()},
        {"Cancel", [] { rvgui::cancelNextPrompt(); }, false, QStringLiteral("7")},
        {"Esc",
         [] {
             rvgui::onNextPrompt([](QInputDialog* d) {
                 auto* edit = d->findChild<QLineEdit*>();
                 rvgui::typeText(edit, QStringLiteral("99"));
                 QTest::keyClick(edit, Qt::Key_Escape);
             });
         },
         false, QStringLiteral("7")},
        {"window closed",
         [] {
             rvgui::onNextPrompt([](QInputDialog* d) {
                 rvgui::typeText(d->findChild<QLineEdit*>(), QStringLiteral("99"));
                 d->close();
             });
         },
         false, QStringLiteral("7")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.arm();
        QString value = QStringLiteral("7");
        const bool accepted = InputQuery(QStringLiteral("Сколько записей добавить?"),
                                         QStringLiteral("Число записей"), value);
        EXPECT_EQ(accepted, c.accepted);
        EXPECT_EQ(value, c.value);
    }
}

// The window manager draws the title in its title bar beside the window's icon and buttons;
// a prompt only as wide as its field showed "Сколь…авить?". Lower bounds, whatever the
// estimate of the decorations: the title in bold (as most title bars draw it) and room for
// the icon and three buttons, each at least a line wide; the label as wide as its text.
TEST_F(InputQueryTest, IsWideEnoughForItsWholeTitleAndLabel) {
    struct Case {
        QString title, label;
    };
    const Case cases[] = {
        {QStringLiteral("Сколько записей добавить?"), QStringLiteral("Число записей")},
        {QStringLiteral("A much longer title that no line edit would ever make room for"),
         QStringLiteral("Число записей")},
        {QStringLiteral("?"), QStringLiteral("A label far longer than the field it stands above")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        int width = 0, titleNeeds = 0, labelWidth = 0, labelNeeds = 0;
        rvgui::onNextPrompt([&](QInputDialog* d) {
            width = d->width();
            QFont bold = d->font();
            bold.setBold(true);
            const QFontMetrics metrics(bold);
            titleNeeds = metrics.horizontalAdvance(c.title) + 4 * metrics.height();
            for (auto* label : d->findChildren<QLabel*>()) {
                if (label->text() != c.label) continue;
                labelWidth = label->contentsRect().width();
                labelNeeds = label->fontMetrics().horizontalAdvance(c.label);
            }
            d->reject();
        });
        QString value;
        InputQuery(c.title, c.label, value);
        EXPECT_GE(width, titleNeeds);
        EXPECT_GT(labelNeeds, 0) << "the label was not found";
        EXPECT_GE(labelWidth, labelNeeds);
    }
}

// Every heap dialog (the prompt, the style manager's box, the error dialog) runs through
// ExecOwned: its answer is read while it still exists, and a dialog freed with its parent while
// it is open is neither read nor freed a second time.
TEST(ExecOwned, ReadsTheAnswerWhileTheDialogLivesAndFreesItOnce) {
    QPointer<QDialog> accepted = new QDialog;
    QTimer::singleShot(0, accepted, [&] { accepted->accept(); });
    bool readAlive = false;
    EXPECT_TRUE(ExecOwned(accepted, [&] { readAlive = !accepted.isNull(); }));
    EXPECT_TRUE(readAlive);
    EXPECT_TRUE(accepted.isNull()) << "an accepted dialog is freed after its answer is read";

    auto* parent = new QWidget;
    QPointer<QDialog> orphan = new QDialog(parent);
    orphan->setModal(true);
    QTimer::singleShot(0, qApp, [parent] { delete parent; });
    bool read = false;
    EXPECT_FALSE(ExecOwned(orphan, [&] { read = true; }));
    EXPECT_FALSE(read);
    EXPECT_TRUE(orphan.isNull());
}

}   // namespace
