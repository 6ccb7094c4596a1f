// The fair start-up floor: the tool's two forms exactly as their form files declare them (fonts,
// texts, glyphs), loaded into plain widgets with no handler, no database and no rules; the main one
// shown and painted once. Reports the same steps as the tool's harness, so the two line up step by
// step: main_us, application_us, fonts_us, windows_us, show_us, shown_us.

#include "bench/Clock.h"
#include "bench/FirstPaint.h"
#include "ui/Fonts.h"

#include "ui_Login.h"
#include "ui_MsgUn.h"

#include <QApplication>
#include <QDialog>
#include <QFont>
#include <QWidget>

int main(int argc, char* argv[])
{
    bench::report("main_us", bench::microsSinceLaunch());
    QApplication application(argc, argv);
    bench::report("application_us", bench::microsSinceLaunch());
    // The same fonts as the tool's, declared the cheapest way the toolkit offers.
    for (const auto& entry : ui::fontSubstitutes)
        QFont::insertSubstitution(QString::fromUtf8(entry.family), QString::fromUtf8(entry.substitute));
    bench::report("fonts_us", bench::microsSinceLaunch());

    QWidget window;
    Ui::Tfr_Login mainForm;
    mainForm.setupUi(&window);
    QDialog box;
    Ui::TMsgFM boxForm;
    boxForm.setupUi(&box);
    bench::report("windows_us", bench::microsSinceLaunch());

    return bench::showUntilFirstPaint(window);
}
