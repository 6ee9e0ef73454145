#pragma once
// Progress of long jobs, shown while at least one job runs and hidden when none does.
// UI thread only: workers report through TThread::Synchronize.

#include <QProgressBar>

class TJobProgress : public QProgressBar {
    Q_OBJECT
public:
    /// Placed in `parent`: fills it (with a small margin) when `fill`, else keeps its geometry.
    TJobProgress(QWidget* parent, bool fill);

    void Begin();                      // one more job: shown, busy until the first Step
    void Phase(const QString& what);   // busy, saying what the job does ("emptying the table…")
    void Step(int done, int total);    // the job's rows sent so far
    void End();                        // one job less; hidden when none is left
    int Jobs() const noexcept { return jobs_; }

    /// The rows sent out of all, as "250,000 / 1,000,000" (comma-grouped whatever the
    /// locale, as the programs' other texts do not follow it either); while busy, the last
    /// Phase of the job, empty before one.
    QString text() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void Fill();
    int jobs_ = 0;
    bool fill_;
    int done_ = 0;
    int total_ = 0;   // 0: nothing sent yet (busy)
    QString phase_;
};
