#include "ui/Progress.h"

#include <QEvent>

TJobProgress::TJobProgress(QWidget* parent, bool fill) : QProgressBar(parent), fill_(fill)
{
    setTextVisible(false);
    setRange(0, 0);
    hide();
    if (fill_) {
        parent->installEventFilter(this);
        Fill();
    }
}

bool TJobProgress::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == parentWidget() && e->type() == QEvent::Resize)
        Fill();
    return QProgressBar::eventFilter(watched, e);
}

void TJobProgress::Fill()
{
    const QRect r = parentWidget()->rect();
    setGeometry(r.x() + 4, r.y() + 3, std::max(0, std::min(r.width() - 8, 240)),
                std::max(0, r.height() - 6));
}

void TJobProgress::Begin()
{
    ++jobs_;
    setRange(0, 0);  // busy: nothing sent yet
    show();
}

void TJobProgress::Step(int done, int total)
{
    if (total <= 0)
        return;
    setRange(0, 1000);
    setValue(static_cast<int>(static_cast<long long>(done) * 1000 / total));
}

void TJobProgress::End()
{
    if (jobs_ > 0)
        --jobs_;
    if (jobs_ == 0) {
        hide();
        setRange(0, 0);
    }
}
