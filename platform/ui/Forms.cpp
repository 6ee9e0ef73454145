/*
 * Docks child widgets to the sides of their container and builds the form, panel, button, label
 * and status bar around that. SetAlign stores the alignment on the widget and puts a shared event
 * filter on it. That filter, the containers' resize events and, for forms and panels, the removal
 * of a child lead to TAlignHost::Realign, which deals out the client rect from the outside in.
 * Realigned then lets the status bar place its panels, which are not docked.
 */
#include "ui/Forms.h"

#include "rtl/SysUtils.h"
#include "ui/Application.h"

#include <QChildEvent>
#include <QCloseEvent>
#include <QEvent>
#include <QIcon>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

#include <algorithm>
#include <string>

namespace {

// The alignment lives in this dynamic property, so it goes away with the widget and no table of
// widgets has to be kept.
const char* const kAlignProperty = "rvAlign";

// Watches the aligned children: a change of their size or visibility rearranges the
// container they sit in.
class AlignWatcher final : public QObject {
public:
    // Only watches: false lets the widget handle the event itself. When a Resize arrives the
    // widget already has its new geometry, so Realign reads the right size.
    bool eventFilter(QObject* watched, QEvent* e) override {
        switch (e->type()) {
            case QEvent::Resize:
            case QEvent::Show:
            case QEvent::Hide:
                if (auto* w = qobject_cast<QWidget*>(watched); w && GetAlign(w) != TAlign::alNone) {
                    if (auto* host = dynamic_cast<TAlignHost*>(w->parentWidget())) host->Realign();
                }
                break;
            default:
                break;
        }
        return false;
    }
};

AlignWatcher* alignWatcher() {
    // Lives as long as the process; it holds no state.
    static auto* watcher = new AlignWatcher;
    return watcher;
}

// The space not yet dealt out. Width and height stop at 0, so children that need more than the
// container has leave the later ones no negative size.
struct Room {
    int left, top, right, bottom;   // right and bottom exclusive
    int width() const { return std::max(0, right - left); }
    int height() const { return std::max(0, bottom - top); }
};

}   // namespace

void SetAlign(QWidget* w, TAlign a) {
    if (!w) return;
    w->setProperty(kAlignProperty, static_cast<int>(a));
    w->removeEventFilter(alignWatcher());
    if (a != TAlign::alNone) w->installEventFilter(alignWatcher());
    // Runs for alNone too, so that the siblings take over the room the widget gave up. The
    // property must be set by now, since Realign reads it.
    if (auto* host = dynamic_cast<TAlignHost*>(w->parentWidget())) host->Realign();
}

TAlign GetAlign(const QWidget* w) {
    const QVariant v = w ? w->property(kAlignProperty) : QVariant();
    return v.isValid() ? static_cast<TAlign>(v.toInt()) : TAlign::alNone;
}

void TAlignHost::Realign() {
    if (arranging_) return;
    arranging_ = true;
    QWidget* host = HostWidget();
    const QRect client = AlignClientRect();
    // Computed from the width, because QRect::right() names the last pixel inside: a client 300
    // wide from 0 has right() 299, while Room wants 300.
    Room room{client.left(), client.top(), client.left() + client.width(),
              client.top() + client.height()};

    std::vector<QWidget*> children;
    for (QObject* o : host->children()) {
        auto* w = qobject_cast<QWidget*>(o);
        // isVisibleTo: not hidden on purpose (children of a form not yet shown count).
        if (w && !w->isWindow() && w->isVisibleTo(host) && GetAlign(w) != TAlign::alNone)
            children.push_back(w);
    }
    const TAlign order[] = {TAlign::alTop, TAlign::alBottom, TAlign::alLeft, TAlign::alRight,
                            TAlign::alClient};
    // In a 300 x 200 client, an alTop child 30 high, an alBottom bar 19 high and an alLeft child
    // 80 wide leave alClient the rect at (80, 30), 220 x 151.
    for (TAlign pass : order) {
        for (QWidget* w : children) {
            if (GetAlign(w) != pass) continue;
            switch (pass) {
                case TAlign::alTop: {
                    const int h = w->height();
                    w->setGeometry(room.left, room.top, room.width(), h);
                    room.top += h;
                    break;
                }
                case TAlign::alBottom: {
                    const int h = w->height();
                    w->setGeometry(room.left, room.bottom - h, room.width(), h);
                    room.bottom -= h;
                    break;
                }
                case TAlign::alLeft: {
                    const int wd = w->width();
                    w->setGeometry(room.left, room.top, wd, room.height());
                    room.left += wd;
                    break;
                }
                case TAlign::alRight: {
                    const int wd = w->width();
                    w->setGeometry(room.right - wd, room.top, wd, room.height());
                    room.right -= wd;
                    break;
                }
                // Takes nothing off the room, so several alClient children share the same rect,
                // one over the other.
                case TAlign::alClient:
                    w->setGeometry(room.left, room.top, room.width(), room.height());
                    break;
                case TAlign::alNone:
                    break;
            }
            if (auto* inner = dynamic_cast<TAlignHost*>(w)) inner->Realign();
        }
    }
    // Cleared before the hook, so a Realigned that resized a docked child would start a new
    // arrangement. The status bar's version moves only undocked widgets.
    arranging_ = false;
    Realigned();
}

// --- TForm -------------------------------------------------------------------------------

TForm::TForm(QWidget* parent) : QWidget(parent, Qt::Window) {
    // The button-face background comes from the palette's Window role.
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
}

void TForm::SetCaption(const QString& caption) {
    setWindowTitle(caption);
}

QString TForm::Caption() const {
    return windowTitle();
}

void TForm::SetClientSize(int width, int height) {
    resize(width, height);
    Realign();   // a hidden window gets its resize event only when shown
}

void TForm::SetFormFont(const QString& family, int pixelHeight) {
    QFont f = font();
    f.setFamily(family);
    f.setPixelSize(pixelHeight);
    setFont(f);
}

void TForm::SetIcon(const QStringList& files) {
    QIcon icon;
    for (const QString& file : files)
        icon.addFile(file);
    setWindowIcon(icon);
}

bool TForm::event(QEvent* e) {
    const bool result = QWidget::event(e);
    // A child that was deleted or moved to another parent is out of children() by now, so this
    // closes its gap.
    if (e->type() == QEvent::ChildRemoved) Realign();
    return result;
}

void TForm::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    Realign();
}

void TForm::closeEvent(QCloseEvent* e) {
    TCloseAction action = TCloseAction::caHide;
    // Called through a copy, so the handler may replace OnClose while it runs.
    if (auto handler = OnClose) handler(this, action);
    if (action == TCloseAction::caNone) {
        e->ignore();
        return;
    }
    e->accept();
    // Reached only by an accepted close: a main form held open by caNone must not end the run
    // loop.
    if (Application && Application->MainForm() == this) Application->MainFormClosed();
}

// --- TPanel ------------------------------------------------------------------------------

TPanel::TPanel(QWidget* parent) : QFrame(parent) {
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    // AlignClientRect insets by this same pixel. Change both together, or docked children cover
    // the bevel or leave a gap.
    setLineWidth(1);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
}

bool TPanel::event(QEvent* e) {
    const bool result = QFrame::event(e);
    if (e->type() == QEvent::ChildRemoved) Realign();
    return result;
}

void TPanel::resizeEvent(QResizeEvent* e) {
    QFrame::resizeEvent(e);
    Realign();
}

// --- TButton -----------------------------------------------------------------------------

TButton::TButton(const QString& caption, QWidget* parent) : QPushButton(caption, parent) {
    setAutoDefault(false);
    connect(this, &QAbstractButton::clicked, this, [this] {
        // A copy: the handler may replace OnClick while it runs. Guarded here, not only in
        // notify(): the click is emitted from inside Qt Widgets' mouse handling.
        if (auto handler = OnClick) Application->RunGuarded([this, &handler] { handler(this); });
    });
}

// --- TLabel ------------------------------------------------------------------------------

TLabel::TLabel(QWidget* parent) : TLabel(QString(), parent) {}

TLabel::TLabel(const QString& caption, QWidget* parent) : QLabel(parent) {
    resize(width(), 0);   // from the line height, not QWidget's default of 30
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    SetCaption(caption);
}

void TLabel::SetCaption(const QString& caption) {
    setText(caption);
    AdjustBounds();
}

void TLabel::SetAutoSize(bool value) {
    autoSize_ = value;
    AdjustBounds();
}

void TLabel::SetAlignment(Qt::Alignment a) {
    // A purely horizontal value such as Qt::AlignHCenter would otherwise lose the top alignment.
    if (!(a & Qt::AlignVertical_Mask)) a |= Qt::AlignTop;
    setAlignment(a);
}

void TLabel::changeEvent(QEvent* e) {
    QLabel::changeEvent(e);
    // Both can change the measures: the font the size of the text, the style the padding around
    // it.
    if (e->type() == QEvent::FontChange || e->type() == QEvent::StyleChange) AdjustBounds();
}

void TLabel::AdjustBounds() {
    if (!autoSize_) return;
    // The frame, margins and any style-sheet padding around the text.
    const int extraW = width() - contentsRect().width();
    const int extraH = height() - contentsRect().height();
    const QSize text = fontMetrics().size(0, this->text());
    // Empty text still gets one line. With a line height of 15 and no frame, a label set to 17
    // stays 17, and text 30 high makes it 30.
    const int needed = std::max(text.height(), fontMetrics().height()) + extraH;
    resize(text.width() + extraW, std::max(height(), needed));
}

// --- TStatusBar --------------------------------------------------------------------------

QString TStatusPanel::Text() const {
    return label_->text();
}

void TStatusPanel::SetText(const QString& text) {
    label_->setText(text);
}

TStatusBar::TStatusBar(QWidget* parent) : QWidget(parent), freeArea_(new QWidget(this)) {
    setAttribute(Qt::WA_StyledBackground, true);
    setAutoFillBackground(true);
    // Set before docking, which keeps the height of 19. The width is only a start, since a host
    // stretches the bar.
    resize(parent ? parent->width() : 0, 19);
    // freeArea_ must exist here: a parent that is a host arranges the bar at once, and that runs
    // Realigned.
    SetAlign(this, TAlign::alBottom);
}

// Panels is destroyed first and the labels later, by the QWidget base, so a TStatusPanel must not
// need its label to outlive it or delete it.
TStatusBar::~TStatusBar() = default;

TStatusPanel* TStatusBar::AddPanel(int width) {
    auto* label = new QLabel(this);
    label->setObjectName(QStringLiteral("StatusPanel"));
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setIndent(2);
    // Needed when the bar is already visible: Qt keeps a child added then hidden until it is
    // shown.
    label->show();
    // Held by pointer, so the panel returned stays valid when the vector grows. Plain new, because
    // the constructor is private and open to this class as a friend.
    Panels.items_.push_back(std::unique_ptr<TStatusPanel>(new TStatusPanel(label, width)));
    Realigned();
    return Panels.items_.back().get();
}

TStatusPanel* TStatusBar::Panels_::operator[](int i) const {
    if (i < 0 || i >= Count())
        throw Exception("List index out of bounds (" + std::to_string(i) + ")");
    return items_[static_cast<size_t>(i)].get();
}

void TStatusBar::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    Realign();
}

void TStatusBar::paintEvent(QPaintEvent*) {
    // Lets a style sheet paint the bar's background.
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

void TStatusBar::Realigned() {
    // Panels are separated by 2 pixels and start 2 pixels below the top edge.
    int x = 0;
    for (const auto& panel : Panels.items_) {
        // Panels of 100 and 150 in a bar 400 x 19 give labels at 0 and 100, 98 and 148 wide and 17
        // high, and a free area from 250 that is 150 wide.
        panel->label_->setGeometry(x, 2, std::max(0, panel->width_ - 2), std::max(0, height() - 2));
        x += panel->width_;
    }
    freeArea_->setGeometry(x, 0, std::max(0, width() - x), height());
}
