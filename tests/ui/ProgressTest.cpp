#include "ui/Progress.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <QWidget>

namespace {

// What the bar says while a job sends its rows.
TEST(JobProgress, ShowsTheRowsSentOutOfAllWithGroupedDigits) {
    struct Case {
        int done, total;
        const char* text;
    };
    const Case cases[] = {
        {0, 1'000'000, "0 / 1,000,000"},
        {250'000, 1'000'000, "250,000 / 1,000,000"},
        {999, 1'000, "999 / 1,000"},
        {7, 7, "7 / 7"},
        // The per-mille value is the same for both; the text is not.
        {1'000'001, 2'000'000'000, "1,000,001 / 2,000,000,000"},
        {1'000'002, 2'000'000'000, "1,000,002 / 2,000,000,000"},
        {2'147'483'647, 2'147'483'647, "2,147,483,647 / 2,147,483,647"},
    };
    // Grouping does not follow the locale: a German one would give "250.000".
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    QWidget parent;
    TJobProgress bar(&parent, false);
    bar.Begin();
    EXPECT_EQ(bar.text(), QString()) << "busy: nothing sent yet";
    bar.Phase(QStringLiteral("emptying the table…"));
    EXPECT_EQ(bar.text(), QStringLiteral("emptying the table…"));
    EXPECT_EQ(bar.maximum(), 0) << "busy while it says what the job does";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        bar.Step(c.done, c.total);
        EXPECT_EQ(bar.text(), QString::fromUtf8(c.text));
    }
    EXPECT_TRUE(bar.isTextVisible());
    bar.End();
    EXPECT_EQ(bar.text(), QString());
    bar.Begin();
    EXPECT_EQ(bar.text(), QString()) << "a new job starts busy, without the last job's count";
    bar.Phase(QStringLiteral("preparing the rows…"));
    bar.End();
    bar.Begin();
    EXPECT_EQ(bar.text(), QString()) << "a new job starts without the last job's words";
    QLocale::setDefault(previous);
}

}   // namespace
