#include "ui/Dialogs.h"

#include <QApplication>
#include <QInputDialog>
#include <QPointer>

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
    const bool accepted = dialog->exec() == QDialog::Accepted && dialog;
    if (accepted) value = dialog->textValue();
    delete dialog.data();
    return accepted;
}
