/*
 * Checks that switching styles changes the application's palette, style sheet and active name
 * together, and that a failed switch changes none of them. That look belongs to the whole process,
 * so the tests share it: the fixture returns to "Windows" after each one, and some tests rely on
 * starting there. Message box watches are armed before the call that may open a box, since a modal
 * box would otherwise hold up the test.
 */
#include "ui/Forms.h"
#include "ui/StyleManager.h"

#include "GuiTest.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPalette>
#include <QStyle>

using namespace std::chrono_literals;

namespace {

class StyleManagerTest : public ::testing::Test {
protected:
    // Runs after a failed assertion too, so neither a leftover dialog timer nor an applied style
    // reaches the next test.
    void TearDown() override {
        rvgui::disarmAll();
        TStyleManager::TrySetStyle(QStringLiteral("Windows"), false);
    }
};

// Tests ranges instead of exact colours, so small changes to the shades pass. Hues are in degrees
// and lightness runs from 0 to 255; a pure grey has hue -1 and fails the lower bound.
void expectOnyxBlueLook() {
    const QPalette p = QApplication::palette();
    const QColor window = p.color(QPalette::Window);
    // Dark navy: blue hue, little light.
    EXPECT_GE(window.hslHue(), 195);
    EXPECT_LE(window.hslHue(), 240);
    EXPECT_LT(window.lightness(), 70);
    EXPECT_GT(window.blue(), window.red());
    // Blue-grey buttons lighter than the window, with light text on them.
    EXPECT_GT(p.color(QPalette::Button).lightness(), window.lightness());
    EXPECT_GT(p.color(QPalette::ButtonText).lightness(), 200);
    EXPECT_GT(p.color(QPalette::WindowText).lightness(), 200);
    EXPECT_GT(p.color(QPalette::Highlight).blue(), p.color(QPalette::Highlight).red());
    EXPECT_FALSE(qApp->styleSheet().isEmpty());
    EXPECT_EQ(TStyleManager::ActiveStyleName(), QStringLiteral("Onyx Blue"));
}

TEST_F(StyleManagerTest, OnyxBlueIsEmbedded) {
    EXPECT_TRUE(TStyleManager::StyleNames().contains(QStringLiteral("Onyx Blue")));
    EXPECT_EQ(TStyleManager::ActiveStyleName(), QStringLiteral("Windows"));
}

TEST_F(StyleManagerTest, NameMatchesWithoutRegardToCase) {
    for (const char* name : {"onyx blue", "ONYX BLUE", "Onyx Blue", "oNyX bLuE"}) {
        SCOPED_TRACE(name);
        auto watch = rvgui::watchNextMessageBox();
        EXPECT_TRUE(TStyleManager::TrySetStyle(QString::fromLatin1(name), true));
        // A zero wait doesn't run the event loop: it only tells whether the watch has taken a box
        // so far.
        EXPECT_FALSE(watch.wait(0ms).has_value()) << "no dialog when the style is found";
        expectOnyxBlueLook();
        // Back to the default look, so the next spelling has to apply the style itself instead of
        // finding it active.
        ASSERT_TRUE(TStyleManager::TrySetStyle(QStringLiteral("Windows"), false));
    }
}

TEST_F(StyleManagerTest, FormsTakeTheStylesBackground) {
    ASSERT_TRUE(TStyleManager::TrySetStyle(QStringLiteral("Onyx Blue"), true));
    TForm form;
    auto* panel = new TPanel(&form);
    EXPECT_EQ(form.palette().color(QPalette::Window),
              QApplication::palette().color(QPalette::Window));
    EXPECT_EQ(panel->palette().color(QPalette::Window),
              QApplication::palette().color(QPalette::Window));
}

TEST_F(StyleManagerTest, UnknownNameShowsTheErrorAndKeepsTheLook) {
    // From the default look and from an applied style: neither may change.
    for (const char* start : {"Windows", "Onyx Blue"}) {
        SCOPED_TRACE(start);
        ASSERT_TRUE(TStyleManager::TrySetStyle(QString::fromLatin1(start), false));
        // Taken after the starting style is applied, so the comparison below covers that look, not
        // the one the test began with.
        const QPalette palette = QApplication::palette();
        const QString sheet = qApp->styleSheet();
        const QString style = QApplication::style()->name();

        auto watch = rvgui::watchNextMessageBox();
        EXPECT_FALSE(TStyleManager::TrySetStyle(QStringLiteral("Nope"), true));
        const auto seen = watch.wait(10s);
        ASSERT_TRUE(seen.has_value());
        EXPECT_EQ(seen->text, QStringLiteral("Style 'Nope' not found"));
        EXPECT_EQ(seen->buttons, QStringList{QStringLiteral("Close")});

        auto quiet = rvgui::watchNextMessageBox();
        // "Onyx" is only the beginning of a known name: a partial match must be refused as well.
        EXPECT_FALSE(TStyleManager::TrySetStyle(QStringLiteral("Onyx"), false));
        EXPECT_FALSE(quiet.wait(0ms).has_value()) << "no dialog when asked for none";

        EXPECT_EQ(QApplication::palette(), palette);
        EXPECT_EQ(qApp->styleSheet(), sheet);
        EXPECT_EQ(QApplication::style()->name(), style);
        EXPECT_EQ(TStyleManager::ActiveStyleName(), QString::fromLatin1(start));
    }
}

TEST_F(StyleManagerTest, WindowsRestoresTheStartingLook) {
    const QPalette palette = QApplication::palette();
    const QString style = QApplication::style()->name();
    ASSERT_TRUE(TStyleManager::TrySetStyle(QStringLiteral("Onyx Blue"), true));
    // Without this check the comparisons below would also pass if the style had never changed the
    // palette.
    EXPECT_NE(QApplication::palette(), palette);
    ASSERT_TRUE(TStyleManager::TrySetStyle(QStringLiteral("windows"), true));
    EXPECT_EQ(QApplication::palette(), palette);
    EXPECT_EQ(QApplication::style()->name(), style);
    EXPECT_TRUE(qApp->styleSheet().isEmpty());
}

}   // namespace
