#include "FullTestSupport.h"

#include "ArrayDMLThreadUnit.h"
#include "ProgramStartUp.h"

#include <QAbstractItemModelTester>
#include <QLineEdit>
#include <QTest>

namespace rvfull {

bool BulkDone() {
    return ArrayDMLThread == nullptr || ArrayDMLThread->Finished();
}

QString Cell(TDBGrid* g, int row, int col) {
    return g->model()->index(row, col).data().toString();
}

void TypeIntoCell(TDBGrid* g, int row, int col, const QString& text) {
    g->setFocus();
    g->setCurrentIndex(g->model()->index(row, col));
    QTest::keyClick(g, Qt::Key_F2);
    // The cell's own editor (one closed before may still wait for its deletion).
    auto* editor = qobject_cast<QLineEdit*>(g->indexWidget(g->currentIndex()));
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    QTest::keyClick(editor, Qt::Key_Backspace);   // cleared first, so typing nothing empties it
    rvgui::typeText(editor, text);
    ASSERT_EQ(editor->text(), text);
    // A click on the row's other cell closes the editor and hands its text to the grid; the
    // row stays on, so its change stays pending (Enter would write it).
    const QModelIndex other = g->model()->index(row, col == 0 ? 1 : 0);
    ASSERT_TRUE(other.isValid());
    QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, g->visualRect(other).center());
    EXPECT_TRUE(rvgui::waitUntil([&] { return Cell(g, row, col) == text; }, 30s));
}

namespace {

// The tester reports through the "qt.modeltest" logging category; everything else goes on to
// the handler that was there before.
QStringList& Reports() {
    static QStringList reports;
    return reports;
}
QtMessageHandler previousHandler = nullptr;

void CollectModelTestReports(QtMsgType type, const QMessageLogContext& context,
                             const QString& text) {
    if (context.category != nullptr && QByteArray(context.category).startsWith("qt.modeltest") &&
        type != QtDebugMsg && type != QtInfoMsg) {
        Reports() << text;
        return;
    }
    if (previousHandler != nullptr) previousHandler(type, context, text);
}

}   // namespace

ModelChecks::ModelChecks(std::initializer_list<TDBGrid*> grids) {
    Reports().clear();
    previousHandler = qInstallMessageHandler(CollectModelTestReports);
    // RV_MODELTEST_FATAL=1 stops at the first report instead, for a debugger's stack.
    const auto mode = qEnvironmentVariableIsSet("RV_MODELTEST_FATAL")
                          ? QAbstractItemModelTester::FailureReportingMode::Fatal
                          : QAbstractItemModelTester::FailureReportingMode::Warning;
    for (TDBGrid* g : grids)
        testers_.push_back(std::make_unique<QAbstractItemModelTester>(g->model(), mode));
}

ModelChecks::~ModelChecks() {
    testers_.clear();
    qInstallMessageHandler(previousHandler);
    previousHandler = nullptr;
}

QStringList ModelChecks::Failures() const {
    return Reports();
}

namespace {

// The program's own start-up, once per test process, against the test run's server.
const auto* const kStartUp = rvgui::StartUp(Form1, DataModule1);

}   // namespace
std::optional<rvgui::DialogSeen> LeaveRow(TDBGrid* g) {
    auto box = rvgui::watchNextMessageBox();
    QTest::keyClick(g, Qt::Key_Down);
    rvgui::settle();
    return box.wait(0ms);
}

}   // namespace rvfull
