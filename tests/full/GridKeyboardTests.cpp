// The grid from the keyboard, as people expect it, and NULL apart from an empty string.

#include "FullTestSupport.h"
#include "NamesThread.h"
#include "ui/DBGrid.h"

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTest>

using namespace rvfull;

namespace {

// Needs the row to exist, since the first row of the result is indexed without a check; NameOf in
// the support header gives "(no row)" for a missing one. An empty optional means the column is
// NULL, which the tests keep apart from an empty string.
std::optional<std::string> StoredName(int id) {
    return Server().query("select Name from tolvin_db.users where idUsers=" +
                          std::to_string(id))[0][0];
}

// Each test starts with keys 1 to 20 named n1 to n20, the names grid open on them, and the current
// cell in row 0, column 1 (the name; column 0 is the key). The grid belongs to Form1, which
// outlives the test, so whatever a test changes on it has to be undone.
class GridKeyboard : public ::testing::Test {
public:
    void SetUp() override {
        // The table is shared by the tests of the run, so rows left by an earlier one go first;
        // otherwise the inserted keys could collide and the counts of 20 would not hold.
        Server().exec("delete from tolvin_db.users");
        Server().exec(
            "insert into tolvin_db.users (idUsers, Name) "
            "select seq, concat('n', seq) from seq_1_to_20");
        rvgui::clickButton(Form1->bOpenNames);
        // The data set is tested first, so NamesThread is looked at only once the grid has one.
        ASSERT_TRUE(rvgui::waitUntil(
            [] { return Form1->DBGridNames->DataSet() && NamesThread->Finished(); }, 30s));
        g = Form1->DBGridNames;
        // Built once the rows are loaded, so the tester follows the model through the test's own
        // actions.
        checks = std::make_unique<ModelChecks>(std::initializer_list<TDBGrid*>{g});
        g->setFocus();
        g->setCurrentIndex(g->model()->index(0, 1));
    }
    void TearDown() override {
        // A test that stops at a failed ASSERT with an option switched off would otherwise hand
        // that grid to the next test.
        g->SetOptions(kDBGridDefaultOptions);
        rvgui::disarmAll();
        rvgui::clickButton(Form1->bTerminate);
        if (checks) {
            EXPECT_EQ(checks->Failures(), QStringList{});
        }
        // Comes after Failures() has been read, because it destroys the object that is asked; it
        // also puts back the message handler that ModelChecks replaced.
        checks.reset();
    }
    // The current cell's open editor, if any.
    QLineEdit* Editor() { return qobject_cast<QLineEdit*>(g->indexWidget(g->currentIndex())); }
    // Focus (and so Tab) needs the window to be the active one.
    void FocusGrid() {
        Form1->activateWindow();
        g->setFocus();
        ASSERT_TRUE(rvgui::waitUntil([this] { return g->hasFocus(); }, 10s));
    }
    // Sends one key the way the focus would route it: to the open cell editor if there is one,
    // else to the grid. The choice is made anew for each call, so of two Escapes in a row the
    // first can close the editor and the second reach the grid.
    void Key(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
        // Visibility is tested as well because an editor already closed may still be attached to
        // the cell while it waits for its deletion, and a key sent there would be lost.
        QWidget* target = (Editor() && Editor()->isVisible()) ? static_cast<QWidget*>(Editor()) : g;
        QTest::keyClick(target, k, m);
        // The editor hands its text over in a call posted to the event loop: run it now.
        rvgui::settle();
    }
    // Not owned: it points at the form's grid and is set in SetUp.
    TDBGrid* g = nullptr;
    std::unique_ptr<ModelChecks> checks;
};

// Runs one table of key sequences against a single row and after each compares four things: the
// grid's state, the text it shows, the value in the table and whether an editor is open. Comparing
// shown and stored text is what tells a pending change from a written one.
TEST_F(GridKeyboard, KeysDoWhatTheySay) {
    struct Step {
        const char* what;
        std::function<void(GridKeyboard&)> act;
        TDBGrid::TState state;               // afterwards
        QString cell;                        // row 0, name column, afterwards
        std::optional<std::string> stored;   // row 0 in the table afterwards
        bool editorOpen = false;             // a cell editor is open afterwards
    };
    // Shift+Tab leaves the current cell in column 0; the steps that follow edit the name and need
    // column 1 again.
    const auto backToName = [](GridKeyboard& t) {
        t.g->setCurrentIndex(t.g->model()->index(0, 1));
    };
    // The order matters, as each step starts from the row the last one left. The stored name goes
    // from n1 to x, xy, NULL, empty, w and empty again, so moving or dropping a step changes what
    // the later ones must expect.
    const Step steps[] = {
        {"typing starts an edit with the key typed; one Enter closes the editor and writes the row",
         [](GridKeyboard& t) {
             // Typed at the grid, not at an editor: the key opens the editor and replaces the old
             // text, so n1 becomes x and not n1x.
             rvgui::typeText(t.g, QStringLiteral("x"));
             t.Key(Qt::Key_Return);
         },
         TDBGrid::TState::Browse, QStringLiteral("x"), "x"},
        {"Shift+Tab closes the editor, opens the row's other cell's, and keeps the change pending",
         [](GridKeyboard& t) {
             rvgui::typeText(t.g, QStringLiteral("w"));
             // The move stays within row 0, so nothing is written: the cell shows w while the
             // table still holds x.
             t.Key(Qt::Key_Backtab, Qt::ShiftModifier);
         },
         TDBGrid::TState::Edit, QStringLiteral("w"), "x", true},
        {"Esc closes the editor that opened there, a second Esc cancels the row's edit",
         [backToName](GridKeyboard& t) {
             // The first Escape goes to the editor in column 0, the second to the grid, which
             // drops the pending w and shows x again.
             t.Key(Qt::Key_Escape);
             t.Key(Qt::Key_Escape);
             backToName(t);
         },
         TDBGrid::TState::Browse, QStringLiteral("x"), "x"},
        {"F2 edits the text in place; Esc in the editor drops the change",
         [](GridKeyboard& t) {
             t.Key(Qt::Key_F2);
             // Puts the cursor behind the text with nothing selected, so typing adds to it; with a
             // selection the typed text would replace the old.
             t.Editor()->end(false);
             rvgui::typeText(t.Editor(), QStringLiteral("zz"));
             t.Key(Qt::Key_Escape);
         },
         TDBGrid::TState::Browse, QStringLiteral("x"), "x"},
        {"F2, type, one Enter writes the row",
         [](GridKeyboard& t) {
             t.Key(Qt::Key_F2);
             // Here the added y turns the stored x into xy, which shows that F2 keeps the old
             // text.
             t.Editor()->end(false);
             rvgui::typeText(t.Editor(), QStringLiteral("y"));
             t.Key(Qt::Key_Return);
         },
         TDBGrid::TState::Browse, QStringLiteral("xy"), "xy"},
        {"Ctrl+Shift+N sets NULL, shown as (NULL), posted on leaving the row",
         [](GridKeyboard& t) {
             t.Key(Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
             // Down leaves the row and so writes the NULL; Up returns to row 0, where the next
             // step begins.
             t.Key(Qt::Key_Down);
             t.Key(Qt::Key_Up);
         },
         TDBGrid::TState::Browse, QStringLiteral("(NULL)"), std::nullopt},
        {"F2 and Enter on a NULL cell, nothing typed: it stays NULL",
         [](GridKeyboard& t) {
             t.Key(Qt::Key_F2);
             t.Key(Qt::Key_Return);
         },
         TDBGrid::TState::Browse, QStringLiteral("(NULL)"), std::nullopt},
        {"F2 on a NULL cell, nothing typed, then away and back: it stays NULL",
         [](GridKeyboard& t) {
             t.Key(Qt::Key_F2);
             // Sent to the open editor, which must close without turning its untouched empty text
             // into a change.
             t.Key(Qt::Key_Down);
             t.Key(Qt::Key_Up);
         },
         TDBGrid::TState::Browse, QStringLiteral("(NULL)"), std::nullopt},
        {"F2 on a NULL cell, Backspace in the empty editor, Enter: still nothing typed, still NULL",
         [](GridKeyboard& t) {
             t.Key(Qt::Key_F2);
             // Backspace removes nothing here, so the cell counts as untouched. The next step ends
             // with the same empty editor but has typed a v on the way, and stores an empty
             // string: what counts is whether the text was ever changed, not whether it is empty
             // at the end.
             t.Key(Qt::Key_Backspace);
             t.Key(Qt::Key_Return);
         },
         TDBGrid::TState::Browse, QStringLiteral("(NULL)"), std::nullopt},
        {"text typed into a NULL cell and deleted again is an empty text",
         [](GridKeyboard& t) {
             t.Key(Qt::Key_F2);
             rvgui::typeText(t.Editor(), QStringLiteral("v"));
             t.Key(Qt::Key_Backspace);
             t.Key(Qt::Key_Return);
         },
         TDBGrid::TState::Browse, QString(), ""},
        {"typing w, Enter",
         [](GridKeyboard& t) {
             rvgui::typeText(t.g, QStringLiteral("w"));
             t.Key(Qt::Key_Return);
         },
         TDBGrid::TState::Browse, QStringLiteral("w"), "w"},
        {"a cell's text cleared and confirmed stores an empty string, not NULL",
         [](GridKeyboard& t) {
             t.Key(Qt::Key_F2);
             t.Editor()->selectAll();
             t.Key(Qt::Key_Backspace);
             t.Key(Qt::Key_Return);
         },
         TDBGrid::TState::Browse, QString(), ""},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        s.act(*this);
        EXPECT_EQ(g->State(), s.state);
        EXPECT_EQ(Cell(g, 0, 1), s.cell);
        // Compares optionals, so NULL and an empty string are different results here even though
        // both open as an empty editor.
        EXPECT_EQ(StoredName(1), s.stored);
        EXPECT_EQ(Editor() != nullptr && Editor()->isVisible(), s.editorOpen);
    }
}

// A row the server refuses to write keeps the cursor: whichever way the user tried to leave
// it, the current cell and its highlight stay together on that row, the edit stays pending.
TEST_F(GridKeyboard, AFailedSaveKeepsTheCursorAndItsHighlightOnTheRow) {
    struct Case {
        const char* how;
        std::function<void(GridKeyboard&)> act;
    };
    // Four cases leave the row with the change pending and no editor open; the last two have an
    // editor open as well, so its text must be handed over before the write is tried.
    const Case cases[] = {
        {"Down", [](GridKeyboard& t) { t.Key(Qt::Key_Down); }},
        {"Page Down", [](GridKeyboard& t) { t.Key(Qt::Key_PageDown); }},
        {"Ctrl+End", [](GridKeyboard& t) { t.Key(Qt::Key_End, Qt::ControlModifier); }},
        {"a click on another row",
         [](GridKeyboard& t) {
             // Row index 4 is not the edited row 0, so the click has to leave that row and
             // triggers the write.
             const QRect cell = t.g->visualRect(t.g->model()->index(4, 1));
             QTest::mouseClick(t.g->viewport(), Qt::LeftButton, {}, cell.center());
         }},
        {"Down with the cell editor open",
         [](GridKeyboard& t) {
             t.Key(Qt::Key_F2);
             t.Editor()->selectAll();
             rvgui::typeText(t.Editor(), QStringLiteral("2"));
             t.Key(Qt::Key_Down);
         }},
        {"Enter in the cell editor",
         [](GridKeyboard& t) {
             t.Key(Qt::Key_F2);
             t.Editor()->selectAll();
             rvgui::typeText(t.Editor(), QStringLiteral("2"));
             t.Key(Qt::Key_Return);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        g->setCurrentIndex(g->model()->index(0, 0));
        // Key 2 is taken by the second row: the write of row 0 is refused.
        TypeIntoCell(g, 0, 0, QStringLiteral("2"));
        // TypeIntoCell ends with a click on the name cell. Going back to the key cell stays in the
        // row, so the change remains pending, and the F2 cases then edit the key and not the name.
        g->setCurrentIndex(g->model()->index(0, 0));
        // Armed before the action, because the error can come up while the action is still
        // running.
        auto box = rvgui::watchNextMessageBox();
        c.act(*this);
        const auto seen = box.wait(10s);
        ASSERT_TRUE(seen.has_value()) << "the refused write showed no error";
        EXPECT_TRUE(seen->text.contains(QStringLiteral("Duplicate entry")))
            << seen->text.toStdString();
        EXPECT_EQ(g->State(), TDBGrid::TState::Edit);
        EXPECT_EQ(g->CurrentRow(), 0);
        const QModelIndexList selected = g->selectionModel()->selectedIndexes();
        // One selected cell exactly: a highlight that had moved on without the current cell, or a
        // second one left behind, would show here. It is an ASSERT because the next line indexes
        // the list.
        ASSERT_EQ(selected.size(), 1);
        EXPECT_EQ(selected[0], g->currentIndex()) << "highlighted row " << selected[0].row();
        EXPECT_EQ(g->model()->headerData(0, Qt::Vertical).toString(), QStringLiteral("I"));
        Key(Qt::Key_Escape);
        if (g->State() != TDBGrid::TState::Browse)
            Key(Qt::Key_Escape);   // the first one closed the editor
        EXPECT_EQ(g->State(), TDBGrid::TState::Browse);
        EXPECT_EQ(Cell(g, 0, 0), QStringLiteral("1"));
    }
    // After all the refused writes the row must still be stored under its old key 1.
    EXPECT_EQ(Server().scalar("select count(*) from tolvin_db.users where idUsers=1"), 1);
}

// Follows a new row through its two ways of being dropped, Escape and loss of focus, then deletes
// a stored row. The row count of the grid and that of the table are checked separately, since a
// new row exists only in the grid until it is written.
TEST_F(GridKeyboard, InsertAddsARowEscRemovesItCtrlDelDeletesAfterAsking) {
    const int rows = g->model()->rowCount();
    Key(Qt::Key_Insert);
    EXPECT_EQ(g->State(), TDBGrid::TState::Insert);
    EXPECT_EQ(g->model()->rowCount(), rows + 1);
    // The new row takes the place of the current one, row 0, and pushes the others down.
    EXPECT_EQ(g->model()->headerData(0, Qt::Vertical).toString(), QStringLiteral("*"));
    Key(Qt::Key_Escape);
    EXPECT_EQ(g->State(), TDBGrid::TState::Browse);
    EXPECT_EQ(g->model()->rowCount(), rows);
    EXPECT_EQ(Server().scalar("select count(*) from tolvin_db.users"), 20);

    // A new row nothing was typed into goes when the grid loses the focus (which it can lose
    // only once it has it: in an inactive window it has none).
    FocusGrid();
    Key(Qt::Key_Insert);
    ASSERT_EQ(g->State(), TDBGrid::TState::Insert);
    // Moving the focus to another control is what makes the grid drop the untouched row; this
    // depends on dgCancelOnExit.
    Form1->bOpenFamilies->setFocus();
    rvgui::settle();
    EXPECT_EQ(g->State(), TDBGrid::TState::Browse);
    EXPECT_EQ(g->model()->rowCount(), rows);
    g->setFocus();

    g->setCurrentIndex(g->model()->index(4, 0));
    EXPECT_EQ(g->model()->headerData(4, Qt::Vertical).toString(), QStringLiteral("\u25B6"));
    auto ask = rvgui::watchNextMessageBox();
    Key(Qt::Key_Delete, Qt::ControlModifier);
    const auto seen = ask.wait(10s);
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->text, QStringLiteral("Delete record?"));
    // Keys start at 1 and row indexes at 0, so row 4 holds key 5. The row is gone only if the
    // question was answered with a yes.
    EXPECT_EQ(Server().scalar("select count(*) from tolvin_db.users where idUsers=5"), 0);
    EXPECT_EQ(g->model()->rowCount(), rows - 1);
}

// Enter, or Insert again, on a new row nothing was entered into writes nothing.
TEST_F(GridKeyboard, AnUntouchedNewRowIsNeverWritten) {
    const int rows = g->model()->rowCount();
    for (Qt::Key second : {Qt::Key_Return, Qt::Key_Insert}) {
        SCOPED_TRACE(second == Qt::Key_Return ? "Enter" : "Insert");
        auto ask = rvgui::watchNextMessageBox();
        Key(Qt::Key_Insert);
        Key(second);
        rvgui::settle();
        const auto seen = ask.wait(0ms);
        // The streamed text is evaluated only when the expectation fails, which is when seen holds
        // a value, so it is not read from an empty optional.
        EXPECT_FALSE(seen.has_value()) << seen->text.toStdString();
        // After Insert twice there is one new row, not two, so 21 rows in the grid; after Enter
        // the untouched row is gone and 20 remain.
        EXPECT_EQ(g->model()->rowCount(), second == Qt::Key_Insert ? rows + 1 : rows);
        Key(Qt::Key_Escape);
        EXPECT_EQ(g->State(), TDBGrid::TState::Browse);
        EXPECT_EQ(g->model()->rowCount(), rows);
        EXPECT_EQ(Server().scalar("select count(*) from tolvin_db.users"), 20);
    }
}

// Down on the last row adds a new row at the end; moving off it before anything is entered
// drops it without a word; filled in, it is written like any new row.
TEST_F(GridKeyboard, DownOnTheLastRowAppendsARowThatGoesAgainIfLeftEmpty) {
    const int rows = g->model()->rowCount();
    // The grid counts only the rows fetched so far. All 20 must be there, or row 19 would not be
    // the last and Down would move on instead of adding a row.
    ASSERT_EQ(rows, 20);
    g->setCurrentIndex(g->model()->index(rows - 1, 0));
    Key(Qt::Key_Down);
    EXPECT_EQ(g->State(), TDBGrid::TState::Insert);
    EXPECT_EQ(g->model()->rowCount(), rows + 1);
    // With 20 rows the last index is 19, so the appended row has index 20, which equals rows.
    EXPECT_EQ(g->CurrentRow(), rows);
    EXPECT_EQ(g->model()->headerData(rows, Qt::Vertical).toString(), QStringLiteral("*"));
    Key(Qt::Key_Down);   // no second new row below an empty one
    EXPECT_EQ(g->model()->rowCount(), rows + 1);

    auto ask = rvgui::watchNextMessageBox();
    Key(Qt::Key_Up);
    rvgui::settle();
    EXPECT_FALSE(ask.wait(0ms).has_value());   // no error about a row of NULLs
    EXPECT_EQ(g->State(), TDBGrid::TState::Browse);
    EXPECT_EQ(g->model()->rowCount(), rows);
    EXPECT_EQ(g->CurrentRow(), rows - 1);

    Key(Qt::Key_Down);
    ASSERT_EQ(g->State(), TDBGrid::TState::Insert);
    // The first key typed opens the cell's editor, the rest goes into it.
    auto type = [this](const QString& text) {
        // An ASSERT in this lambda ends only the lambda, not the test; the checks after the calls
        // then report the missing row.
        rvgui::typeText(g, text.left(1));
        ASSERT_TRUE(Editor() && Editor()->isVisible());
        rvgui::typeText(Editor(), text.mid(1));
        Key(Qt::Key_Return);
    };
    // Key 21 is the first one free after the 20 rows of SetUp, so the server accepts it.
    type(QStringLiteral("21"));
    Key(Qt::Key_Right);
    type(QStringLiteral("appended"));
    Key(Qt::Key_Return);
    EXPECT_EQ(g->State(), TDBGrid::TState::Browse);
    EXPECT_EQ(StoredName(21), std::optional<std::string>("appended"));
    EXPECT_EQ(g->model()->rowCount(), rows + 1);
}

// The grids keep the default options; each one, switched off, takes away what its name says.
TEST_F(GridKeyboard, EachDefaultOptionSwitchedOffTakesAwayWhatItNames) {
    // Spelled out rather than compared with kDBGridDefaultOptions, so that a change to that
    // constant is noticed here.
    EXPECT_EQ(g->Options(),
              static_cast<TDBGridOptions>(dgEditing | dgTitles | dgIndicator | dgColumnResize |
                                          dgColLines | dgRowLines | dgTabs | dgConfirmDelete |
                                          dgCancelOnExit | dgTitleClick | dgTitleHotTrack));
    EXPECT_TRUE(g->horizontalHeader()->isVisible());
    EXPECT_TRUE(g->verticalHeader()->isVisible());
    EXPECT_EQ(g->horizontalHeader()->sectionResizeMode(0), QHeaderView::Interactive);
    EXPECT_TRUE(g->horizontalHeader()->sectionsClickable());
    EXPECT_TRUE(g->horizontalHeader()->property("hotTrack").toBool());
    struct Case {
        TDBGridOption off;
        const char* name;
        std::function<void(GridKeyboard&)> check;
    };
    // The order matters for the first case: it expects all 20 rows, and the dgConfirmDelete case
    // after it deletes one. dgColLines and dgRowLines are left to the test that looks at the drawn
    // lines.
    const Case cases[] = {
        {dgEditing, "dgEditing",
         [](GridKeyboard& t) {
             // Tries each way into a change in turn: typing, F2, Insert, setting NULL, Down on the
             // last row and Ctrl+Delete. None may open an editor, ask a question, or alter the
             // grid or the table.
             const int rows = t.g->model()->rowCount();
             rvgui::typeText(t.g, QStringLiteral("x"));
             t.Key(Qt::Key_F2);
             EXPECT_TRUE(t.Editor() == nullptr || !t.Editor()->isVisible());
             t.Key(Qt::Key_Insert);
             t.Key(Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
             t.g->setCurrentIndex(t.g->model()->index(rows - 1, 1));
             t.Key(Qt::Key_Down);
             t.g->setCurrentIndex(t.g->model()->index(0, 1));
             auto ask = rvgui::watchNextMessageBox();
             t.Key(Qt::Key_Delete, Qt::ControlModifier);
             rvgui::settle();
             EXPECT_FALSE(ask.wait(0ms).has_value());
             EXPECT_EQ(t.g->State(), TDBGrid::TState::Browse);
             EXPECT_EQ(t.g->model()->rowCount(), rows);
             EXPECT_EQ(Cell(t.g, 0, 1), QStringLiteral("n1"));
             EXPECT_EQ(Server().scalar("select count(*) from tolvin_db.users"), 20);
         }},
        {dgConfirmDelete, "dgConfirmDelete",
         [](GridKeyboard& t) {
             // Row index 2 holds key 3, which must vanish without a question.
             t.g->setCurrentIndex(t.g->model()->index(2, 1));
             auto ask = rvgui::watchNextMessageBox();
             t.Key(Qt::Key_Delete, Qt::ControlModifier);
             rvgui::settle();
             EXPECT_FALSE(ask.wait(0ms).has_value());
             EXPECT_EQ(Server().scalar("select count(*) from tolvin_db.users where idUsers=3"), 0);
         }},
        {dgCancelOnExit, "dgCancelOnExit",
         [](GridKeyboard& t) {
             t.Key(Qt::Key_Insert);
             Form1->bOpenFamilies->setFocus();
             rvgui::settle();
             EXPECT_EQ(t.g->State(), TDBGrid::TState::Insert);
             t.g->setFocus();
             // Drops the new row that stayed, so the next case starts in Browse with no extra row.
             t.Key(Qt::Key_Escape);
         }},
        {dgTitles, "dgTitles",
         [](GridKeyboard& t) { EXPECT_FALSE(t.g->horizontalHeader()->isVisible()); }},
        {dgIndicator, "dgIndicator",
         [](GridKeyboard& t) { EXPECT_FALSE(t.g->verticalHeader()->isVisible()); }},
        {dgColumnResize, "dgColumnResize",
         [](GridKeyboard& t) {
             EXPECT_EQ(t.g->horizontalHeader()->sectionResizeMode(0), QHeaderView::Fixed);
         }},
        {dgTabs, "dgTabs",
         [](GridKeyboard& t) {
             t.FocusGrid();
             t.g->setCurrentIndex(t.g->model()->index(0, 0));
             t.Key(Qt::Key_Tab);
             EXPECT_FALSE(t.g->hasFocus());   // Tab left the grid
             // The column is still 0, so Tab moved the focus and not the current cell.
             EXPECT_EQ(t.g->currentIndex().column(), 0);
         }},
        {dgTitleClick, "dgTitleClick",
         [](GridKeyboard& t) { EXPECT_FALSE(t.g->horizontalHeader()->sectionsClickable()); }},
        {dgTitleHotTrack, "dgTitleHotTrack",
         [](GridKeyboard& t) {
             EXPECT_FALSE(t.g->horizontalHeader()->property("hotTrack").toBool());
         }},
    };
    // With every option on, Tab moves to the next cell and the grid keeps the focus.
    FocusGrid();
    g->setCurrentIndex(g->model()->index(0, 0));
    Key(Qt::Key_Tab);
    EXPECT_TRUE(g->hasFocus());
    EXPECT_EQ(g->currentIndex().column(), 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Takes a single option away from the full set, so what the check sees can be put down to
        // that one option.
        g->SetOptions(kDBGridDefaultOptions & ~static_cast<TDBGridOptions>(c.off));
        g->setFocus();
        g->setCurrentIndex(g->model()->index(0, 1));
        c.check(*this);
        g->SetOptions(kDBGridDefaultOptions);
    }
}

// Without a mouse a person must be able to leave a grid that keeps Tab for its cells:
// Ctrl+Tab and Ctrl+Shift+Tab go to the controls that Tab and Shift+Tab reach from a grid that
// does not keep them, with or without a cell editor open; Tab still moves among the cells.
TEST_F(GridKeyboard, CtrlTabLeavesTheGridTabStaysInIt) {
    // Starts every probe from the same place, the focused grid with cell (0, 0) current, and
    // returns the widget that has the focus after the key.
    const auto reachedBy = [this](Qt::Key k, Qt::KeyboardModifiers m) {
        FocusGrid();
        g->setCurrentIndex(g->model()->index(0, 0));
        Key(k, m);
        return QApplication::focusWidget();
    };
    g->SetOptions(kDBGridDefaultOptions & ~static_cast<TDBGridOptions>(dgTabs));
    // The two neighbours are found by letting Tab leave the grid, not named here, so the test
    // holds whatever the window's tab order is.
    QWidget* const next = reachedBy(Qt::Key_Tab, Qt::NoModifier);
    QWidget* const previous = reachedBy(Qt::Key_Backtab, Qt::ShiftModifier);
    g->SetOptions(kDBGridDefaultOptions);
    // Without this a null or the grid itself could serve as the expected widget, and the
    // comparisons below would prove nothing.
    ASSERT_TRUE(next != nullptr && next != g && previous != nullptr && previous != g);

    EXPECT_EQ(reachedBy(Qt::Key_Tab, Qt::NoModifier), g) << "Tab left the grid";
    EXPECT_EQ(g->currentIndex().column(), 1);
    EXPECT_EQ(reachedBy(Qt::Key_Tab, Qt::ControlModifier), next);
    EXPECT_EQ(reachedBy(Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier), previous);

    // From an open editor: the grid is left and the typed change stays pending on its row.
    FocusGrid();
    g->setCurrentIndex(g->model()->index(0, 1));
    rvgui::typeText(g, QStringLiteral("q"));
    ASSERT_TRUE(Editor() != nullptr && Editor()->isVisible());
    Key(Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(QApplication::focusWidget(), next);
    EXPECT_EQ(g->State(), TDBGrid::TState::Edit);
    // The editor's text has reached the grid but not the table: the cell shows q while the stored
    // name is still n1.
    EXPECT_EQ(Cell(g, 0, 1), QStringLiteral("q"));
    EXPECT_EQ(StoredName(1), "n1");
    FocusGrid();
    // One Escape is enough, as Ctrl+Tab has already closed the editor and the key goes to the
    // grid.
    Key(Qt::Key_Escape);
    EXPECT_EQ(g->State(), TDBGrid::TState::Browse);
}

// Lines between columns and between rows, each on its own option, as drawn on the screen.
TEST_F(GridKeyboard, LinesBetweenCellsFollowColLinesAndRowLines) {
    QStyleOptionViewItem o;
    // The style gives the colour of its grid lines as an integer, so the test compares with the
    // colour in use instead of a fixed one.
    const QColor line(
        static_cast<QRgb>(g->style()->styleHint(QStyle::SH_Table_GridLineColor, &o, g)));
    struct Case {
        bool cols, rows;
    };
    const Case cases[] = {{true, true}, {true, false}, {false, true}, {false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("lines between columns ") + (c.cols ? "on" : "off") +
                     ", between rows " + (c.rows ? "on" : "off"));
        // Both line options are cleared first and then set one by one, so nothing carries over
        // from the previous case.
        TDBGridOptions opts =
            kDBGridDefaultOptions & ~static_cast<TDBGridOptions>(dgColLines | dgRowLines);
        if (c.cols) opts |= dgColLines;
        if (c.rows) opts |= dgRowLines;
        g->SetOptions(opts);
        // Keeps the current cell and its highlight in row 0, away from the pixels sampled in row
        // 3.
        g->setCurrentIndex(g->model()->index(0, 0));
        const QImage shot = g->viewport()->grab().toImage();
        const int r = 3;   // a row away from the current one
        // A line takes the last pixel of its column or row: a column at x 0 with width 100 has it
        // at x 99. Each edge is sampled at the middle of the other direction, so a line between
        // rows cannot be mistaken for one between columns.
        const int colEdge = g->columnViewportPosition(0) + g->columnWidth(0) - 1;
        const int rowMiddle = g->rowViewportPosition(r) + g->rowHeight(r) / 2;
        const int rowEdge = g->rowViewportPosition(r) + g->rowHeight(r) - 1;
        const int colMiddle = g->columnViewportPosition(0) + g->columnWidth(0) / 2;
        const qreal dpr = shot.devicePixelRatio();
        // Positions are in the widget's logical pixels but the image is in device pixels; at a
        // ratio of 2 the point (99, 40) is read at (198, 80).
        auto at = [&](int x, int y) { return shot.pixelColor(QPoint(x, y) * dpr).rgb(); };
        EXPECT_EQ(at(colEdge, rowMiddle) == line.rgb(), c.cols);
        EXPECT_EQ(at(colMiddle, rowEdge) == line.rgb(), c.rows);
    }
}

// Changes two rows behind the grid's back, loads them again and checks that the model sets NULL
// apart by both text and font.
TEST_F(GridKeyboard, NullAndEmptyLookDifferent) {
    Server().exec("update tolvin_db.users set Name=NULL where idUsers=1");
    Server().exec("update tolvin_db.users set Name='' where idUsers=2");
    // The grid still holds the rows that SetUp loaded, so it has to be opened again to show the
    // new values.
    rvgui::clickButton(Form1->bOpenNames);
    ASSERT_TRUE(rvgui::waitUntil(
        [] { return Form1->DBGridNames->DataSet() && NamesThread->Finished(); }, 30s));
    // Taken after the reload, since a plain model index is not kept valid when the model's rows
    // are replaced.
    const QModelIndex null = g->model()->index(0, 1), empty = g->model()->index(1, 1);
    EXPECT_EQ(null.data().toString(), QStringLiteral("(NULL)"));
    EXPECT_TRUE(null.data(Qt::FontRole).value<QFont>().italic());
    EXPECT_EQ(null.data(Qt::EditRole).toString(), QString());   // the editor starts empty
    EXPECT_EQ(empty.data().toString(), QString());
    // An invalid value means the model asks for no special font, so an empty string is drawn like
    // ordinary text.
    EXPECT_FALSE(empty.data(Qt::FontRole).isValid());
}

}   // namespace
