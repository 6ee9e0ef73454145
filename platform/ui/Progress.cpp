/*
 * Shows one bar for jobs that may overlap: Begin and End count them, while Begin, Phase and Step
 * overwrite the same display state. A total_ of 0 means busy and makes text() return the phase.
 */
#include "ui/Progress.h"

#include <QEvent>
#include <QLocale>

#include <algorithm>

TJobProgress::TJobProgress(QWidget* parent, bool fill) : QProgressBar(parent), fill_(fill) {
    setTextVisible(true);
    setAlignment(Qt::AlignCenter);
    setRange(0, 0);
    hide();
    if (fill_) {
        // The parent's resize events keep the bar fitted, so with fill the parent must not be
        // null.
        parent->installEventFilter(this);
        Fill();
    }
}

bool TJobProgress::eventFilter(QObject* watched, QEvent* e) {
    if (watched == parentWidget() && e->type() == QEvent::Resize) Fill();
    return QProgressBar::eventFilter(watched, e);
}

void TJobProgress::Fill() {
    const QRect r = parentWidget()->rect();
    setGeometry(r.x() + 4, r.y() + 3, std::max(0, std::min(r.width() - 8, 240)),
                std::max(0, r.height() - 6));
}

void TJobProgress::Begin() {
    ++jobs_;
    total_ = 0;
    phase_.clear();
    setRange(0, 0);   // busy: nothing sent yet
    show();
}

void TJobProgress::Phase(const QString& what) {
    phase_ = what;
    total_ = 0;
    setRange(0, 0);
    update();
}

void TJobProgress::Step(int done, int total) {
    if (total <= 0) return;
    done_ = std::clamp(done, 0, total);
    total_ = total;
    setRange(0, 1000);
    // Widened before multiplying, since 3,000,000 * 1000 does not fit a 32-bit int. 250,000 of
    // 1,000,000 gives 250.
    setValue(static_cast<int>(static_cast<long long>(done_) * 1000 / total_));
    update();   // the text may change while the value (per mille) does not
}

void TJobProgress::End() {
    // An End without a Begin leaves the count at 0.
    if (jobs_ > 0) --jobs_;
    if (jobs_ == 0) {
        hide();
        total_ = 0;
        phase_.clear();
        setRange(0, 0);
    }
}

QString TJobProgress::text() const {
    if (total_ <= 0) return phase_;
    const QLocale grouped(QLocale::English, QLocale::UnitedStates);
    return grouped.toString(done_) + QStringLiteral(" / ") + grouped.toString(total_);
}
