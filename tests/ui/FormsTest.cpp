/*
 * Checks where docked controls, labels and status bar panels end up, to the pixel, and how a
 * form's close handler decides whether it closes. Each test builds its own TForm on the stack and
 * gives it children made with new, which the form deletes as their Qt parent. Geometry is read
 * straight after the call that changes it, without waiting for events, so the layout has to be up
 * to date when that call returns.
 */
#include "ui/Forms.h"

#include "GuiTest.h"
#include "rtl/SysUtils.h"

#include <gtest/gtest.h>

#include <QFont>

namespace {

// Bottom-docked controls are placed before left-docked ones whatever their creation order;
// otherwise a status bar created last would be squeezed right of the panels. (The full
// program's own window is checked in tests/full.)
TEST(AlignEngine, ABottomBarTakesTheWholeWidthWhateverTheCreationOrder) {
    for (const bool statusBarFirst : {true, false}) {
        SCOPED_TRACE(statusBarFirst ? "status bar created before the panels"
                                    : "status bar created last");
        // A fresh form for each round, so the second creation order starts with no controls left
        // from the first.
        TForm form;
        form.SetClientSize(716, 365);
        TStatusBar* status = nullptr;
        auto makeStatus = [&] {
            status = new TStatusBar(&form);
            status->AddPanel(200);
        };
        auto* top = new TPanel(&form);
        // Only the height matters for a top-docked panel: its width is replaced by the form's.
        top->resize(top->width(), 41);
        SetAlign(top, TAlign::alTop);
        if (statusBarFirst) makeStatus();
        auto* names = new TPanel(&form);
        names->resize(209, names->height());
        SetAlign(names, TAlign::alLeft);
        auto* families = new TPanel(&form);
        families->resize(209, families->height());
        SetAlign(families, TAlign::alLeft);
        if (!statusBarFirst) makeStatus();
        // The bar is 19 high, so it starts at 365 - 19 = 346. Between the top panel and the bar
        // 346 - 41 = 305 remain for the two left panels, the second starting where the first ends,
        // at 209.
        auto expectPlaces = [&] {
            EXPECT_EQ(top->geometry(), QRect(0, 0, 716, 41));
            EXPECT_EQ(status->geometry(), QRect(0, 346, 716, 19));
            EXPECT_EQ(names->geometry(), QRect(0, 41, 209, 305));
            EXPECT_EQ(families->geometry(), QRect(209, 41, 209, 305));
        };
        expectPlaces();
        form.show();   // the pending resize and show events must not move anything
        expectPlaces();
        EXPECT_EQ(form.geometry().size(), QSize(716, 365));
    }
}

TEST(AlignEngine, AllSidesClientAndHiddenChildren) {
    TForm form;
    form.SetClientSize(300, 200);
    // Sizes the panel before docking it: the layout keeps the width of a left or right panel and
    // the height of a top or bottom one, and replaces the other dimension.
    auto docked = [&](TAlign a, int w, int h) {
        auto* p = new TPanel(&form);
        p->resize(w, h);
        SetAlign(p, a);
        return p;
    };
    TPanel* client = docked(TAlign::alClient, 10, 10);   // created first, placed last
    TPanel* right = docked(TAlign::alRight, 40, 10);
    TPanel* left = docked(TAlign::alLeft, 50, 10);
    TPanel* bottom = docked(TAlign::alBottom, 10, 10);
    TPanel* top = docked(TAlign::alTop, 10, 20);
    auto* free = new TPanel(&form);
    free->setGeometry(5, 6, 7, 8);
    form.show();

    // Top and bottom go first and leave 200 - 20 - 10 = 170 in height; left and right then leave
    // 300 - 50 - 40 = 210 in width for the client panel.
    EXPECT_EQ(top->geometry(), QRect(0, 0, 300, 20));
    EXPECT_EQ(bottom->geometry(), QRect(0, 190, 300, 10));
    EXPECT_EQ(left->geometry(), QRect(0, 20, 50, 170));
    EXPECT_EQ(right->geometry(), QRect(260, 20, 40, 170));
    EXPECT_EQ(client->geometry(), QRect(50, 20, 210, 170));
    EXPECT_EQ(free->geometry(), QRect(5, 6, 7, 8));

    left->hide();   // a hidden control takes no room
    EXPECT_EQ(client->geometry(), QRect(0, 20, 260, 170));
    left->show();
    EXPECT_EQ(client->geometry(), QRect(50, 20, 210, 170));

    SetAlign(top, TAlign::alNone);   // undocked: keeps its place, frees the room
    EXPECT_EQ(top->geometry(), QRect(0, 0, 300, 20));
    // The undocked panel no longer counts, so the left one starts at 0 and is 200 - 10 = 190 high,
    // overlapping the place the other kept.
    EXPECT_EQ(left->geometry(), QRect(0, 0, 50, 190));

    delete right;   // removing a child rearranges the rest
    // With the right panel gone the client reaches the form's edge: 300 - 50 = 250.
    EXPECT_EQ(client->geometry(), QRect(50, 0, 250, 190));
}

TEST(AlignEngine, PanelInsetsItsChildrenByTheBevel) {
    TForm form;
    form.SetClientSize(209, 305);
    auto* panel = new TPanel(&form);
    SetAlign(panel, TAlign::alClient);
    auto* button = new TButton(QStringLiteral("OpenNames"), panel);
    button->resize(10, 32);
    SetAlign(button, TAlign::alTop);
    auto* grid = new QWidget(panel);
    SetAlign(grid, TAlign::alClient);
    // One pixel of bevel on each side leaves 209 - 2 = 207 in width. The grid starts below the
    // button at 1 + 32 = 33 and gets 305 - 33 - 1 = 271 in height.
    EXPECT_EQ(button->geometry(), QRect(1, 1, 207, 32));
    EXPECT_EQ(grid->geometry(), QRect(1, 33, 207, 271));
}

TEST(Label, AutoSizeFollowsTheTextAndKeepsLeft) {
    TForm form;
    auto* label = new TLabel(&form);
    label->setGeometry(144, 88, 10, 33);
    // Centred on purpose: the label must still grow to the right from its left edge, not to both
    // sides of its middle.
    label->SetAlignment(Qt::AlignHCenter);
    QFont big = label->font();
    big.setPixelSize(27);
    label->setFont(big);

    label->SetCaption(QStringLiteral("OK"));
    const QRect shortText = label->geometry();
    label->SetCaption(QStringLiteral("Записи успешно добавлены в таблицу"));
    const QRect longText = label->geometry();
    EXPECT_EQ(longText.topLeft(), QPoint(144, 88));
    EXPECT_EQ(shortText.topLeft(), QPoint(144, 88));
    // The long text has 34 characters against 2, so a factor of 5 holds with wide margin whatever
    // font the machine supplies.
    EXPECT_GT(longText.width(), shortText.width() * 5);
    // The whole text fits: nothing of it is cut off.
    EXPECT_GE(longText.width(), label->fontMetrics().horizontalAdvance(label->Caption()));
    EXPECT_EQ(longText.height(), 33) << "a height the text fits in is kept";
    EXPECT_EQ(label->Alignment(), Qt::AlignHCenter);

    label->SetCaption(QString());
    EXPECT_EQ(label->geometry().topLeft(), QPoint(144, 88));
    EXPECT_LT(label->width(), shortText.width());

    // A label too low for a bigger font grows to the text's height.
    auto* grown = new TLabel(QStringLiteral("Rowvane"), &form);
    grown->move(10, 20);
    grown->setFont(big);
    EXPECT_EQ(grown->geometry().topLeft(), QPoint(10, 20));
    EXPECT_GE(grown->height(), grown->fontMetrics().height());

    // Without automatic sizing the long caption must leave the width at the 300 set here, even if
    // the text needs another.
    label->SetAutoSize(false);
    label->resize(300, 33);
    label->SetCaption(QStringLiteral("Записи успешно добавлены в таблицу"));
    EXPECT_EQ(label->geometry(), QRect(144, 88, 300, 33));
}

TEST(StatusBar, PanelsAndFreeArea) {
    TForm form;
    form.SetClientSize(716, 365);
    auto* bar = new TStatusBar(&form);
    TStatusPanel* line = bar->AddPanel(200);
    EXPECT_EQ(bar->geometry(), QRect(0, 346, 716, 19));
    ASSERT_EQ(bar->Panels.Count(), 1);
    EXPECT_EQ(bar->Panels[0], line);
    EXPECT_EQ(line->Width(), 200);
    EXPECT_EQ(line->Text(), QString());
    line->SetText(QStringLiteral("FDConnectionNames Connected"));
    EXPECT_EQ(bar->Panels[0]->Text(), QStringLiteral("FDConnectionNames Connected"));

    // The free area begins after the 200 wide panel and takes the rest: 716 - 200 = 516, and 700
    // once the form is 900 wide.
    EXPECT_EQ(bar->FreeArea()->geometry(), QRect(200, 0, 516, 19));
    form.SetClientSize(900, 365);
    EXPECT_EQ(bar->FreeArea()->geometry(), QRect(200, 0, 700, 19));

    // With one panel, 1 is the first index past the end and -1 lies below the start; the message
    // must quote the index asked for.
    for (const int bad : {1, -1}) {
        try {
            (void)bar->Panels[bad];
            ADD_FAILURE() << "no exception for panel " << bad;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), "List index out of bounds (" + std::to_string(bad) + ")");
        }
    }
}

// A close handler hears which form closes and may keep it open; by default the close goes ahead.
TEST(Form, CloseHandlerSeesTheFormAndMayKeepItOpen) {
    TForm form;
    form.show();
    void* sender = nullptr;
    form.OnClose = [&](void* Sender, TCloseAction& Action) {
        sender = Sender;
        // The action arrives preset to caHide, so a handler that leaves it alone lets the form
        // close; setting caNone makes close() return false.
        EXPECT_EQ(Action, TCloseAction::caHide);
        Action = TCloseAction::caNone;
    };
    EXPECT_FALSE(form.close());
    EXPECT_EQ(sender, &form);
    EXPECT_TRUE(form.isVisible());

    form.OnClose = [](void*, TCloseAction&) {};
    EXPECT_TRUE(form.close());
    EXPECT_FALSE(form.isVisible());
}

}   // namespace
