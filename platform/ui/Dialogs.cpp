#include "ui/Dialogs.h"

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

bool InputQuery(const QString& caption, const QString& prompt, QString& value) {
    QWidget* parent = QApplication::activeModalWidget();
    if (!parent) parent = QApplication::activeWindow();
    // Heap-allocated behind a guard: the parent may be freed while the dialog is open.
    QPointer<QInputDialog> dialog = new QInputDialog(parent);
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
    const bool accepted = dialog->exec() == QDialog::Accepted && dialog;
    if (accepted) value = dialog->textValue();
    delete dialog.data();
    return accepted;
}
