// rowvane-notice: the dialog through which rowvane-launch tells a person started from a menu,
// with no terminal to read, why a program did not start.
//
//   rowvane-notice PROGRAM TEXT [DETAILS]
//
// Shows TEXT in an error dialog titled PROGRAM, with that program's icon and look (the
// standard error dialog of the programs), DETAILS behind its "Show Details..." button, and
// returns when the dialog is closed. Exit code 0, or 1 without a display, 2 for a wrong
// command line.

#include "ui/Application.h"
#include "ui/StyleManager.h"

#include <QIcon>
#include <QMessageBox>

#include <cstdio>

int main(int argc, char* argv[]) {
    if (argc < 3 || argc > 4) {
        std::fputs("usage: rowvane-notice PROGRAM TEXT [DETAILS]\n", stderr);
        return 2;
    }
    const QString program = QString::fromLocal8Bit(argv[1]);
    const QString text = QString::fromLocal8Bit(argv[2]);
    const QString details = argc == 4 ? QString::fromLocal8Bit(argv[3]) : QString();
    Application->Title = program;
    int qtArgc = 1;
    Application->Initialize(qtArgc, argv);
    TStyleManager::TrySetStyle(QStringLiteral("Onyx Blue"), false);
    const QString icon = program == QLatin1String("ProjectRowvane")
                             ? QStringLiteral(":/icons/48x48/rowvane.png")
                             : QStringLiteral(":/icons/48x48/rowvane2.png");
    QMessageBox box(QMessageBox::Critical, program, text, QMessageBox::Close);
    box.setWindowIcon(QIcon(icon));
    if (!details.isEmpty()) box.setDetailedText(details);
    box.exec();
    return 0;
}
