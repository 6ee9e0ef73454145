#include "FullTestSupport.h"

#include "ArrayDMLThreadUnit.h"
#include "ProgramStartUp.h"

#include <QLineEdit>
#include <QTest>

namespace rvfull {

bool BulkDone() { return ArrayDMLThread == nullptr || ArrayDMLThread->Finished(); }

QString Cell(TDBGrid* g, int row, int col) { return g->model()->index(row, col).data().toString(); }

void TypeIntoCell(TDBGrid* g, int row, int col, const QString& text)
{
    g->setFocus();
    g->setCurrentIndex(g->model()->index(row, col));
    QTest::keyClick(g, Qt::Key_F2);
    auto* editor = g->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    QTest::keyClick(editor, Qt::Key_Backspace);  // cleared first, so typing nothing empties it
    rvgui::typeText(editor, text);
    ASSERT_EQ(editor->text(), text);
    QTest::keyClick(editor, Qt::Key_Return);
    // The editor hands its text to the grid from the event loop.
    EXPECT_TRUE(rvgui::waitUntil([&] { return Cell(g, row, col) == text; }, 5s));
}

namespace {

// The program's own start-up, once per test process, against the test run's server.
const auto* const kStartUp = rvgui::StartUp(Form1, DataModule1);

}  // namespace
}  // namespace rvfull
