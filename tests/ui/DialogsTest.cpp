#include "ui/Dialogs.h"

#include "GuiTest.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QLineEdit>
#include <QTest>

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

}   // namespace
