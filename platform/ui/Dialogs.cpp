#include "ui/Dialogs.h"

#include "ui/Application.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QInputDialog>
#include <QPointer>

#include <algorithm>

namespace {

// The width a window needs for its whole title in the title bar. The window manager draws it
// in a font of its own, often bold and not smaller than the window's: measured in the larger
// of the window's font and the desktop's title font, in bold. Beside it sit the window's icon
// and its buttons (minimise, maximise, close), each about as wide as the bar is high, with
// a margin at both ends: five bar heights in all.
int TitleWidth(const QString& title, const QFont& windowFont) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::TitleFont);
    if (QFontMetrics(windowFont).height() > QFontMetrics(font).height()) font = windowFont;
    font.setBold(true);
    const QFontMetrics metrics(font);
    const int barHeight = metrics.height() * 3 / 2;
    return metrics.horizontalAdvance(title) + 5 * barHeight;
}

}   // namespace

QWidget* DialogParent() {
    if (QWidget* modal = QApplication::activeModalWidget()) return modal;
    if (QWidget* active = QApplication::activeWindow()) return active;
    if (QWidget* main = Application->MainForm(); main && main->isVisible()) return main;
    return nullptr;
}

bool ExecOwned(QDialog* dialog, const std::function<void()>& onAccepted) {
    const QPointer<QDialog> guard(dialog);
    const bool accepted = dialog->exec() == QDialog::Accepted && guard;
    if (accepted && onAccepted) onAccepted();
    delete guard.data();
    return accepted;
}

bool InputQuery(const QString& caption, const QString& prompt, QString& value) {
    auto* dialog = new QInputDialog(DialogParent());
    dialog->setObjectName(QStringLiteral("InputQuery"));
    dialog->setWindowTitle(caption);
    dialog->setInputMode(QInputDialog::TextInput);
    dialog->setLabelText(prompt);
    dialog->setTextValue(value);
    dialog->setOkButtonText(QStringLiteral("OK"));
    dialog->setCancelButtonText(QStringLiteral("Cancel"));
    // The prompt's own layout fits the label and the field; the title needs telling.
    dialog->adjustSize();
    dialog->resize(std::max(dialog->width(), TitleWidth(caption, dialog->font())),
                   dialog->height());
    return ExecOwned(dialog, [&] { value = dialog->textValue(); });
}
