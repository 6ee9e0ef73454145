#pragma once

// Windows and their controls, placed by exact pixel geometry as a form designer would
// place them: no Qt layouts, no spacing. A child either keeps its own geometry or is
// docked to a side of its container (SetAlign). UI thread only.

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

enum class TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };

/// Docks w inside its parent. When the parent is a TForm or a TPanel it rearranges its
/// children at once, and again whenever it is resized or an aligned child changes size or
/// is shown or hidden. A docked child keeps its own size across the dock (the height of an
/// alTop child, the width of an alLeft one) and takes the rest from the container.
void SetAlign(QWidget* w, TAlign a);
TAlign GetAlign(const QWidget* w);

/// A container that arranges its aligned children. From the client rect: the alTop children
/// in creation order, each the full width at the current top; then alBottom (upwards from
/// the bottom); then alLeft and alRight in the height that is left; then alClient takes
/// the rest. Explicitly hidden children take no room; alNone children are left alone.
class TAlignHost {
public:
    virtual ~TAlignHost() = default;
    TAlignHost(const TAlignHost&) = delete;
    TAlignHost& operator=(const TAlignHost&) = delete;
    /// Arranges the aligned children now, and the children of docked children that are
    /// hosts themselves (a hidden widget gets no resize event until it is shown).
    /// Re-entrant calls (from the children's resize events while arranging) do nothing.
    void Realign();

protected:
    TAlignHost() = default;
    virtual QWidget* HostWidget() = 0;
    /// The part of the widget the aligned children share, in widget coordinates.
    virtual QRect AlignClientRect() const = 0;
    /// Runs after each arrangement, for a host that places more than its aligned children.
    virtual void Realigned() {}

private:
    bool arranging_ = false;
};

/// An event handler; Sender is the control the event happened to.
using TNotifyEvent = std::function<void(void* Sender)>;
/// What closing a form does; a close handler may change it (caNone keeps the form open).
enum class TCloseAction { caNone, caHide };
using TCloseEvent = std::function<void(void* Sender, TCloseAction& Action)>;

/// A top-level window; its client area is the widget's geometry.
class TForm : public QWidget, public TAlignHost {
    Q_OBJECT
public:
    explicit TForm(QWidget* parent = nullptr);

    void SetCaption(const QString& caption);
    QString Caption() const;
    void SetClientSize(int width, int height);
    /// A height of -11 in the form designer is pixelHeight 11 (8 point at 96 dpi).
    void SetFormFont(const QString& family, int pixelHeight);
    /// The window's icon, from one image file per size (embedded resources, ":/...").
    void SetIcon(const QStringList& files);

    /// Runs when the window is about to close, with the form as Sender; the close goes ahead
    /// unless the handler sets Action to caNone. Closing the main form
    /// (Application->MainForm()) also ends Application->Run.
    TCloseEvent OnClose;

protected:
    bool event(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    QWidget* HostWidget() override { return this; }
    QRect AlignClientRect() const override { return rect(); }
};

/// A raised panel with a 1-pixel outer bevel: aligned children share the rect inset by one
/// pixel on each side. It has no caption (the programs' panels show none).
class TPanel : public QFrame, public TAlignHost {
    Q_OBJECT
public:
    explicit TPanel(QWidget* parent);

protected:
    bool event(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    QWidget* HostWidget() override { return this; }
    QRect AlignClientRect() const override { return rect().adjusted(1, 1, -1, -1); }
};

/// A push button; a click (mouse or keyboard) calls OnClick on the UI thread. An exception
/// from OnClick goes to the application's error dialog.
class TButton : public QPushButton {
    Q_OBJECT
public:
    TButton(const QString& caption, QWidget* parent);

    void SetCaption(const QString& caption) { setText(caption); }
    QString Caption() const { return text(); }

    TNotifyEvent OnClick;   // Sender: the button
};

/// A static text. With AutoSize (the default) SetCaption and font changes resize it to its
/// text: the width follows the text, the height grows when the text needs more than the
/// label has, and Left and Top stay where they are. (The designer's heights come from
/// other font metrics; a height the program sets is kept as long as the text fits.)
/// The text is plain (no markup) and aligned to the top; SetAlignment picks the horizontal
/// side (Qt::AlignHCenter for centred).
class TLabel : public QLabel {
    Q_OBJECT
public:
    explicit TLabel(QWidget* parent);
    TLabel(const QString& caption, QWidget* parent);

    void SetCaption(const QString& caption);
    QString Caption() const { return text(); }
    void SetAutoSize(bool value);
    bool AutoSize() const { return autoSize_; }
    void SetAlignment(Qt::Alignment alignment);
    Qt::Alignment Alignment() const { return alignment() & Qt::AlignHorizontal_Mask; }

protected:
    void changeEvent(QEvent* e) override;

private:
    void AdjustBounds();

    bool autoSize_ = true;
};

class TStatusBar;

/// One panel of a TStatusBar. Owned by its bar. UI thread only: workers reach it through
/// TThread::Synchronize.
class TStatusPanel {
public:
    QString Text() const;
    void SetText(const QString& text);
    int Width() const { return width_; }

private:
    friend class TStatusBar;
    TStatusPanel(QLabel* label, int width) : label_(label), width_(width) {}

    QLabel* label_;   // a child of the bar
    int width_;
};

/// The status bar at the bottom of a window: 19 pixels high and aligned to the bottom from
/// the start. Panels sit side by side from the left in the order they were added; the
/// area right of them (FreeArea) is free for other widgets.
class TStatusBar : public QWidget, public TAlignHost {
    Q_OBJECT
public:
    explicit TStatusBar(QWidget* parent);
    ~TStatusBar() override;

    TStatusPanel* AddPanel(int width);

    struct Panels_ {
        /// Throws Exception "List index out of bounds (<i>)" for an index that is not there.
        TStatusPanel* operator[](int i) const;
        int Count() const { return static_cast<int>(items_.size()); }

    private:
        friend class TStatusBar;
        std::vector<std::unique_ptr<TStatusPanel>> items_;
    } Panels;

    /// The part right of the panels, resized with the bar; empty and without a layout.
    QWidget* FreeArea() const { return freeArea_; }

protected:
    void resizeEvent(QResizeEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    QWidget* HostWidget() override { return this; }
    QRect AlignClientRect() const override { return rect(); }
    void Realigned() override;

private:
    QWidget* freeArea_;
};
