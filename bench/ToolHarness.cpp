// The tool's own windows under measurement, created as the program creates them.
//   bench-tool startup                      quits once the window is on screen with the list filled;
//                                           reports shown_us (from launch to the first paint), listed
//                                           (the names listed) and the times of the steps on the way
//   bench-tool change DATABASE YEAR SUFFIX  then chooses DATABASE, types YEAR and SUFFIX and confirms;
//                                           reports change_us, from the confirm click until the
//                                           closing message (shown after the commit) appears
// Any other box (an error) ends the program with status 3 and its text on standard error.

#include "app/ApplicationTitle.h"
#include "bench/Clock.h"
#include "bench/FirstPaint.h"
#include "bench/MemoryMap.h"
#include "rules/Messages.h"
#include "scriptfile/ScriptLocation.h"
#include "ui/DropDownList.h"
#include "ui/Fonts.h"
#include "ui/Login.h"
#include "ui/MsgUn.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

[[noreturn]] void fail(const QString& text)
{
    std::fprintf(stderr, "bench-tool: %s\n", text.toLocal8Bit().constData());
    std::fflush(stdout);
    std::_Exit(3);
}

template <class Widget>
Widget* control(QWidget* window, const char* name)
{
    auto* found = window->findChild<Widget*>(QString::fromLatin1(name));
    if (!found)
        fail(QStringLiteral("no control %1").arg(QString::fromLatin1(name)));
    return found;
}

// An error box blocks the run; it is reported and ends it.
class ErrorBoxWatch : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show) {
            if (auto* box = qobject_cast<QMessageBox*>(watched))
                fail(QStringLiteral("error box: ") + box->text());
        }
        return QObject::eventFilter(watched, event);
    }
};

// The closing message: its appearance ends the timed span; it is then answered like the operator
// would, with its button.
class ClosingMessageWatch : public QObject {
public:
    std::int64_t shownAt = 0;
    QString text;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched == MsgFM) {
            shownAt = bench::monotonicNanos();
            text = control<QLabel>(MsgFM, "Msg")->text();
            QTimer::singleShot(0, MsgFM, [] { control<QPushButton>(MsgFM, "BitBtn1")->click(); });
        }
        return QObject::eventFilter(watched, event);
    }
};

void changeYear(const QString& database, const QString& year, const QString& suffix)
{
    auto* list = control<DropDownList>(fr_Login, "cmb_oldDB");
    const int entry = list->findText(database);
    if (entry < 0)
        fail(QStringLiteral("database %1 is not listed").arg(database));
    list->setCurrentIndex(entry);
    emit list->closedUp();
    control<QLineEdit>(fr_Login, "ed_sal")->setText(year);
    control<QLineEdit>(fr_Login, "ed_pasvand")->setText(suffix);
    auto* confirm = control<QPushButton>(fr_Login, "OkBitBtn");
    if (!confirm->isEnabled())
        fail(QStringLiteral("the confirm button stayed disabled"));

    ClosingMessageWatch watch;
    MsgFM->installEventFilter(&watch);
    const std::int64_t clicked = bench::monotonicNanos();
    confirm->click();
    MsgFM->removeEventFilter(&watch);

    if (watch.shownAt == 0)
        fail(QStringLiteral("no closing message"));
    if (watch.text
        != QString::fromStdString(rules::messages::closingMessage(scriptfile::scriptFolderOutsideProgram())))
        fail(QStringLiteral("unexpected message: ") + watch.text);
    bench::report("change_us", (watch.shownAt - clicked) / 1000);
}

} // namespace

int main(int argc, char* argv[])
{
    bench::report("main_us", bench::microsSinceLaunch());
    const std::string mode = argc > 1 ? argv[1] : "";
    if (!((mode == "startup" && argc == 2) || (mode == "change" && argc == 5))) {
        std::fprintf(stderr, "usage: bench-tool startup | bench-tool change DATABASE YEAR SUFFIX\n");
        return 2;
    }

    QApplication application(argc, argv);
    bench::report("application_us", bench::microsSinceLaunch());
    QCoreApplication::setApplicationName(
        QString::fromStdString(app::applicationTitle(QCoreApplication::applicationFilePath().toStdString())));
    ui::registerFontSubstitutes();
    bench::report("fonts_us", bench::microsSinceLaunch());

    ErrorBoxWatch errorBoxes;
    application.installEventFilter(&errorBoxes);
    QTimer::singleShot(600'000, [] { fail(QStringLiteral("no result within ten minutes")); });

    fr_Login = new Tfr_Login;
    MsgFM = new TMsgFM;
    bench::report("windows_us", bench::microsSinceLaunch());

    new bench::FirstPaint(fr_Login, [&] {
        bench::report("shown_us", bench::microsSinceLaunch());
        bench::report("listed", control<DropDownList>(fr_Login, "cmb_oldDB")->count());
        if (mode == "change")
            changeYear(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                       QString::fromLocal8Bit(argv[4]));
        bench::reportMemoryMap();
        QCoreApplication::quit();
    });

    fr_Login->show();
    bench::report("show_us", bench::microsSinceLaunch());
    QApplication::exec();

    delete MsgFM;
    delete fr_Login;
    return 0;
}
