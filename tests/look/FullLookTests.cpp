// The full program's window under a real X server: its geometry there, and a picture of it
// with both grids filled.

#include "ArrayDMLThreadUnit.h"
#include "DataModule.h"
#include "FamiliesThread.h"
#include "FullWindowPlaces.h"
#include "GuiTest.h"
#include "LookSupport.h"
#include "MainUnit.h"
#include "NamesThread.h"
#include "ProgramStartUp.h"
#include "support/TestServer.h"
#include "ui/Application.h"
#include "ui/DBGrid.h"
#include "ui/Progress.h"
#include "ui/StyleManager.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QIcon>
#include <QInputDialog>
#include <QLineEdit>
#include <QScrollBar>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <condition_variable>
#include <iomanip>
#include <iostream>
#include <mutex>
#include <thread>
#include <utility>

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

// ---- The grid's marks, measured from the pixels the X server shows -------------------------

// A contrast figure: printed (the README quotes them) and checked against its floor.
void ExpectContrast(const char* what, const QColor& a, const QColor& b, double floor) {
    const double k = rvlook::ContrastRatio(a, b);
    std::cout << "  contrast " << std::left << std::setw(44) << what << std::fixed
              << std::setprecision(2) << k << ":1  (" << a.name().toStdString() << " on "
              << b.name().toStdString() << ")\n";
    EXPECT_GE(k, floor) << what << ": " << a.name().toStdString() << " on "
                        << b.name().toStdString();
}

// Where a widget's area lies in the window's picture.
QRect InWindow(const QWidget* w, const QRect& r) {
    return QRect(w->mapTo(Form1, r.topLeft()), r.size());
}

class GridLook : public FullLook {
protected:
    void TearDown() override {
        rvgui::clickButton(Form1->bTerminate);
        FullLook::TearDown();
    }
    static TDBGrid* OpenNames() {
        rvgui::clickButton(Form1->bOpenNames);
        EXPECT_TRUE(rvgui::waitUntil(
            [] { return Loaded(Form1->DBGridNames) && NamesThread && NamesThread->Finished(); },
            30s));
        return Form1->DBGridNames;
    }
    static bool Focus(QWidget* w) {
        w->setFocus();
        return rvgui::waitUntil([w] { return w->hasFocus(); }, 10s);
    }
    static QImage Picture() {
        EXPECT_TRUE(rvlook::ShowOnScreen(Form1));
        return rvlook::GrabWindow(Form1);
    }
    static QRect Cell(TDBGrid* g, int row, int column) {
        return InWindow(g->viewport(), g->visualRect(g->model()->index(row, column)));
    }
};

TEST_F(GridLook, NullIsDimmedAndTheCurrentCellRowScrollBarAndButtonsStandOut) {
    TestServer::Shared().exec("delete from tolvin_db.users");
    TestServer::Shared().exec(
        "insert into tolvin_db.users (idUsers, Name) "
        "select seq, concat('n', seq) from seq_1_to_30");
    TestServer::Shared().exec("update tolvin_db.users set Name=NULL where idUsers=2");
    TDBGrid* g = OpenNames();
    ASSERT_TRUE(rvlook::Activate(Form1));
    ASSERT_TRUE(Focus(g));
    const int row = 4;
    g->setCurrentIndex(g->model()->index(row, 1));
    ASSERT_EQ(Cell(g, 1, 1).isEmpty(), false);
    ASSERT_EQ(g->model()->index(1, 1).data().toString(), QStringLiteral("(NULL)"));
    const QImage shot = Picture();

    // NULL against the normal text of the same column, neither on the current row.
    const QRect nullCell = Cell(g, 1, 1).adjusted(1, 1, -1, -1);
    const QRect textCell = Cell(g, 2, 1).adjusted(1, 1, -1, -1);
    const QColor grid = rvlook::DominantColour(shot, nullCell);
    const QColor nullInk = rvlook::InkColour(shot, nullCell, grid);
    const QColor textInk =
        rvlook::InkColour(shot, textCell, rvlook::DominantColour(shot, textCell));
    ExpectContrast("NULL text on the grid (readable)", nullInk, grid, 4.5);
    ExpectContrast("normal text against NULL text (dimmed)", textInk, nullInk, 2.0);
    EXPECT_LT(rvlook::ContrastRatio(nullInk, grid), rvlook::ContrastRatio(textInk, grid))
        << "NULL is not dimmer than text";

    // The current cell's frame against its own highlight and every neighbour.
    const QRect current = Cell(g, row, 1);
    const QColor frame = rvlook::PixelAt(shot, QPoint(current.left(), current.center().y()));
    const QPoint emptyPart(current.width() - 5, 5);   // right of the short, left-aligned text
    const QColor highlight = rvlook::PixelAt(shot, current.topLeft() + emptyPart);
    ExpectContrast("current cell frame on its highlight", frame, highlight, 3.0);
    ExpectContrast("current cell frame on the cell below", frame,
                   rvlook::PixelAt(shot, Cell(g, row + 1, 1).topLeft() + emptyPart), 3.0);
    const QColor band = rvlook::PixelAt(shot, Cell(g, row, 0).topLeft() + QPoint(4, 4));
    ExpectContrast("current cell frame on its row's other cell", frame, band, 3.0);

    // The current row's indicator against the other rows' indicators.
    QHeaderView* indicator = g->verticalHeader();
    const auto section = [&](int r) {
        return InWindow(indicator->viewport(),
                        QRect(0, indicator->sectionViewportPosition(r), indicator->width(),
                              indicator->sectionSize(r)));
    };
    const QColor mark = rvlook::PixelAt(shot, section(row).topLeft() + QPoint(1, 1));
    const QColor other = rvlook::PixelAt(shot, section(row + 3).topLeft() + QPoint(1, 1));
    ExpectContrast("current row indicator on the other rows'", mark, other, 3.0);
    ExpectContrast("current row indicator's arrow on its section",
                   rvlook::InkColour(shot, section(row).adjusted(0, 0, -1, -1), mark), mark, 3.0);

    // The scroll bar: thumb and arrow buttons against the groove (the view is at its top).
    QScrollBar* bar = g->verticalScrollBar();
    ASSERT_TRUE(bar->isVisible());
    ASSERT_EQ(bar->value(), 0);
    const QRect b = InWindow(bar, bar->rect());
    const QColor groove = rvlook::PixelAt(shot, QPoint(b.center().x(), b.bottom() - 20));
    const QColor thumb = rvlook::PixelAt(shot, QPoint(b.center().x(), b.top() + 16 + 8));
    ExpectContrast("scroll thumb on its groove", thumb, groove, 3.0);
    const QColor arrowButton = rvlook::PixelAt(shot, b.topLeft() + QPoint(2, 2));
    ExpectContrast("scroll arrow button on the groove", arrowButton, groove, 3.0);
    const QRect upButton(b.topLeft(), QSize(b.width(), 16));
    ExpectContrast("scroll arrow on its button", rvlook::InkColour(shot, upButton, arrowButton),
                   arrowButton, 3.0);

    // A button face and its border against the panel it sits on.
    QWidget* button = Form1->bTerminate;
    const QRect face = InWindow(button, button->rect());
    const QColor panel = rvlook::PixelAt(shot, QPoint(face.left() - 6, face.center().y()));
    ExpectContrast("button face on its panel",
                   rvlook::PixelAt(shot, QPoint(face.left() + 3, face.center().y())), panel, 3.0);
    ExpectContrast("button border on its panel",
                   rvlook::PixelAt(shot, QPoint(face.left(), face.center().y())), panel, 3.0);

    // Reference pictures: the NULL cell among its neighbours, the focused cell and its row.
    const QRect gridArea = InWindow(g, g->rect());
    EXPECT_TRUE(rvlook::Save(
        shot.copy(QRect(gridArea.left(), Cell(g, 0, 0).top() - 20, gridArea.width(), 18 * 4 + 20)),
        QStringLiteral("grid-null-cell")));
    EXPECT_TRUE(rvlook::Save(
        shot.copy(QRect(gridArea.left(), Cell(g, row - 1, 0).top(), gridArea.width(), 18 * 3)),
        QStringLiteral("grid-focused-cell")));
    EXPECT_TRUE(rvlook::Save(shot.copy(gridArea), QStringLiteral("grid-marks")));
}

// With no rows there is no current cell: the grid's border shows where the focus is.
TEST_F(GridLook, AnEmptyGridShowsTheFocusByItsBorder) {
    TestServer::Shared().exec("delete from tolvin_db.users");
    TDBGrid* g = OpenNames();
    ASSERT_EQ(g->model()->rowCount(), 0);
    ASSERT_TRUE(rvlook::Activate(Form1));
    const QRect area = InWindow(g, g->rect());
    const QPoint edge(area.left(), area.center().y());
    const QPoint inside = InWindow(g->viewport(), g->viewport()->rect()).center();

    ASSERT_TRUE(Focus(g));
    const QImage focusedShot = Picture();
    const QColor focused = rvlook::PixelAt(focusedShot, edge);
    const QColor interior = rvlook::PixelAt(focusedShot, inside);
    ASSERT_TRUE(Focus(Form1->bOpenFamilies));
    const QImage unfocusedShot = Picture();
    const QColor unfocused = rvlook::PixelAt(unfocusedShot, edge);

    ExpectContrast("focused grid border on the grid", focused, interior, 3.0);
    ExpectContrast("focused grid border against unfocused", focused, unfocused, 3.0);
    ExpectContrast("unfocused grid border on the grid", unfocused, interior, 3.0);
    EXPECT_TRUE(rvlook::Save(focusedShot.copy(area), QStringLiteral("grid-empty-focused")));
}

TEST_F(FullLook, TheWindowCarriesTheProgramsIcon) {
    for (const QIcon& icon : {Form1->windowIcon(), QApplication::windowIcon()}) {
        ASSERT_FALSE(icon.isNull());
        EXPECT_TRUE(icon.availableSizes().contains(QSize(48, 48)));
        EXPECT_TRUE(icon.availableSizes().contains(QSize(256, 256)));
    }
    // The X server has it too (the task bar reads it from there).
    EXPECT_FALSE(Form1->windowHandle()->icon().isNull());
}

// Restores a server variable when the test ends, whatever it ended with.
class GlobalVariable {
public:
    GlobalVariable(const std::string& name, long long value)
        : name_(name), previous_(TestServer::Shared().scalar("select @@global." + name)) {
        Set(value);
    }
    ~GlobalVariable() { Set(previous_); }
    GlobalVariable(const GlobalVariable&) = delete;
    GlobalVariable& operator=(const GlobalVariable&) = delete;

private:
    void Set(long long value) {
        TestServer::Shared().exec("set global " + name_ + " = " + std::to_string(value));
    }
    std::string name_;
    long long previous_;
};

// A second "Connect and Add Records" while a job runs waits for that job. Meanwhile the
// window must look alive: the accepted prompt gone from the screen, the progress moving, and
// the clicks a person makes on it ignored (not run later either).
TEST_F(FullLook, DuringTheWaitForTheRunningJobTheWindowIsRepaintedAndTakesNoClicks) {
    rvgui::clickButton(Form1->bTerminate);   // no names loader from an earlier test
    ASSERT_EQ(NamesThread, nullptr);
    // Small packets: the first job reports its progress many times.
    const GlobalVariable packets("max_allowed_packet", 1024 * 1024);
    // Holds the first job at its "delete from users" until the test lets it go.
    TestServer::Shared().exec("LOCK TABLES tolvin_db.users WRITE");
    // Let go by the test during the wait; by a watchdog thread when the UI thread never gets
    // there (a wait that runs nothing but the synchronous calls), so that the test fails
    // instead of hanging; at the latest when the test ends.
    struct Unlock {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
        std::thread watchdog{[this] {
            std::unique_lock lock(mutex);
            if (!changed.wait_for(lock, 60s, [this] { return done; })) {
                lock.unlock();
                (*this)();
            }
        }};
        void operator()() {
            {
                std::lock_guard lock(mutex);
                if (std::exchange(done, true)) return;
            }
            changed.notify_all();
            TestServer::Shared().exec("UNLOCK TABLES");
        }
        ~Unlock() {
            (*this)();
            watchdog.join();
        }
    } unlock;
    rvgui::answerNextPrompt(QStringLiteral("200000"));
    rvgui::clickButton(Form1->AddRecords);
    ASSERT_TRUE(rvgui::waitUntil([] { return Form1->Progress->isVisible(); }, 30s));

    QRect promptArea;   // in global coordinates
    bool second = false;
    rvgui::onNextPrompt([&](QInputDialog* d) {
        promptArea = d->frameGeometry();
        auto* edit = d->findChild<QLineEdit*>();
        edit->selectAll();
        rvgui::typeText(edit, QStringLiteral("3"));
        second = true;
        rvgui::clickButton(d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok));
    });

    // The progress bar's texts as painted.
    struct PaintRecorder : QObject {
        QStringList painted;
        bool eventFilter(QObject* watched, QEvent* e) override {
            if (e->type() == QEvent::Paint) painted << static_cast<TJobProgress*>(watched)->text();
            return false;
        }
    } recorder;
    Form1->Progress->installEventFilter(&recorder);

    struct During {
        bool promptRepainted = false;
        bool clicked = false;
        QImage picture;
        QString shown;
    } during;
    const QDeadlineTimer deadline(60s);
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const QWidgetList windows = QApplication::topLevelWidgets();
        const bool prompting = std::any_of(windows.cbegin(), windows.cend(), [](QWidget* w) {
            return qobject_cast<QInputDialog*>(w) && w->isVisible();
        });
        if (!second || prompting || !during.picture.isNull()) return;
        if (deadline.hasExpired()) {
            unlock();
            return;
        }
        if (!during.promptRepainted) {
            // What the X server shows where the prompt was over the window is what the
            // window paints there.
            const QRect over = promptArea & Form1->frameGeometry();
            if (over.isEmpty()) return;
            const QRect local(Form1->mapFromGlobal(over.topLeft()), over.size());
            const QImage screen =
                rvlook::GrabScreenArea(over).convertToFormat(QImage::Format_RGB32);
            const QImage painted =
                Form1->grab(local).toImage().convertToFormat(QImage::Format_RGB32);
            if (screen != painted) return;
            // Only once the window waits (its wait cursor shows): the timer also runs while
            // the accepted prompt's own loop ends, before the wait begins.
            const QCursor* cursor = QApplication::overrideCursor();
            if (cursor == nullptr || cursor->shape() != Qt::WaitCursor) return;
            during.promptRepainted = true;
            rvgui::clickButton(Form1->bOpenNames);
            during.clicked = true;
            unlock();
            return;
        }
        // Some rows sent, and painted on the bar: the picture of the window during the wait.
        const QString text = Form1->Progress->text();
        if (!text.contains(QStringLiteral(" / ")) || text.startsWith(QStringLiteral("200,000")) ||
            !recorder.painted.contains(text))
            return;
        during.shown = text;
        during.picture = rvlook::GrabWindow(Form1);
    });
    timer.start(10);
    // The prompt opens over the active window (with no window manager nobody makes the
    // window active again after the first prompt).
    ASSERT_TRUE(rvlook::Activate(Form1));
    rvgui::clickButton(Form1->AddRecords);   // returns when the first job has ended
    timer.stop();
    // The first job showed its success before the second one started (and before the click
    // made during the wait runs).
    EXPECT_EQ(Status(), kSuccess);
    Form1->Progress->removeEventFilter(&recorder);

    EXPECT_TRUE(promptArea.intersects(Form1->frameGeometry()))
        << "the prompt was not over the window";
    EXPECT_TRUE(during.promptRepainted) << "the accepted prompt stayed on the screen";
    EXPECT_TRUE(during.clicked);
    ASSERT_FALSE(during.picture.isNull())
        << "no picture with rows sent was taken during the wait; the bar painted: "
        << recorder.painted.join(QStringLiteral(", ")).toStdString();
    EXPECT_TRUE(during.shown.endsWith(QStringLiteral(" / 200,000"))) << during.shown.toStdString();
    EXPECT_EQ(during.picture.size(), QSize(716, 365));
    EXPECT_TRUE(rvlook::Save(during.picture, QStringLiteral("full-wait")));

    // The click on "OpenNames" made during the wait was kept and ran after it.
    ASSERT_TRUE(rvgui::waitUntil([] { return ArrayDMLThread && ArrayDMLThread->Finished(); }, 60s));
    EXPECT_TRUE(rvgui::waitUntil([] { return NamesThread && NamesThread->Finished(); }, 60s));
    EXPECT_EQ(TestServer::Shared().scalar("select count(*) from tolvin_db.users"), 3);
}

}   // namespace
