#pragma once
// The full program's start-up once per test process, against the test run's own server.

#include "DataModule.h"
#include "GuiTest.h"
#include "MainUnit.h"
#include "support/TestServer.h"
#include "ui/Application.h"
#include "ui/DBGrid.h"
#include "ui/Forms.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <memory>
#include <optional>
#include <string>

class QAbstractItemModelTester;

namespace rvfull {

using namespace std::chrono_literals;

inline const QString kSuccess = QStringLiteral("Записи успешно добавлены в таблицу");

inline QString Status() {
    return Form1->StatusBar1->Panels[0]->Text();
}

inline rvtest::TestServer& Server() {
    return rvtest::TestServer::Shared();
}

/// Clicks "Connect and Add Records" and answers the prompt with text (nullptr: cancel).
inline void AddRecords(const char* text) {
    if (text)
        rvgui::answerNextPrompt(QString::fromUtf8(text));
    else
        rvgui::cancelNextPrompt();
    rvgui::clickButton(Form1->AddRecords);
}

/// Rows the current bulk-insert worker has finished (its thread ended).
bool BulkDone();

/// The text a grid shows in a cell.
QString Cell(TDBGrid* g, int row, int col);

/// Types into a cell as a person would: F2, the old text cleared, the new typed, then a click
/// on the same row's other cell (the row's change stays pending until the row is left or
/// Enter is pressed); waits until the grid shows the new text.
void TypeIntoCell(TDBGrid* g, int row, int col, const QString& text);

/// Runs Qt's QAbstractItemModelTester (fetching more rows as it goes) over the models of the
/// given grids while it lives, and collects what the tester reports. A fixture holds one and
/// checks Failures() at its tear-down.
class ModelChecks {
public:
    explicit ModelChecks(std::initializer_list<TDBGrid*> grids);
    ~ModelChecks();
    ModelChecks(const ModelChecks&) = delete;
    ModelChecks& operator=(const ModelChecks&) = delete;
    /// The tester's reports since construction.
    QStringList Failures() const;

private:
    std::vector<std::unique_ptr<QAbstractItemModelTester>> testers_;
};

/// Rows the grid shows (fetched so far).
inline int RowCount(TDBGrid* g) {
    return g->model()->rowCount();
}

/// The stored name of a row, or "(no row)".
inline std::optional<std::string> NameOf(int id) {
    const auto rows =
        Server().query("select Name from tolvin_db.users where idUsers=" + std::to_string(id));
    return rows.empty() ? std::optional<std::string>("(no row)") : rows[0][0];
}

/// Rows of users that match `where`.
inline long long Count(const std::string& where = "1") {
    return Server().scalar("select count(*) from tolvin_db.users where " + where);
}

/// Down to the next row, which writes a changed row; the error dialog that shows, if any.
std::optional<rvgui::DialogSeen> LeaveRow(TDBGrid* g);

}   // namespace rvfull
