#include "rules/ErrorText.h"
#include "ui/Fonts.h"
#include "ui/Login.h"
#include "ui/MsgUn.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    // The title of error boxes and of the taskbar button comes from the executable's own name.
    QCoreApplication::setApplicationName(
        QString::fromStdString(rules::applicationTitle(QCoreApplication::applicationFilePath().toStdString())));
    ui::registerFontSubstitutes();

    // The first window created is the main window; the message box comes second, hidden.
    fr_Login = new Tfr_Login;
    MsgFM = new TMsgFM;

    fr_Login->show();
    QApplication::exec();

    delete MsgFM;
    delete fr_Login;
    return 0;
}
