// The year-change window against the stand-in server: listing, choosing, F2, and the year change
// with its rename script.

#include "WindowHelpers.h"

#include "devtools/Loopback.h"
#include "rules/Messages.h"
#include "tests/support/LocalInstances.h"
#include "tests/support/ProductTables.h"
#include "tests/support/StandIn.h"

#include <QAbstractItemView>
#include <QHash>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QtTest>

#include <memory>
#include <string>
#include <vector>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

// A year's database of the product with a few rows in each of the three tables.
const std::string fullYear = std::string(testsupport::productTables) + R"(
INSERT INTO SR (id, srdat, amount) VALUES (1, '1390/02/11', 10), (2, '1390/12/29', 20), (3, NULL, 30);
INSERT INTO SK (id, skdat) VALUES (1, '1390/05/05'), (2, '1390/06/06');
INSERT INTO buy_title (id, datefact) VALUES (1, '1390/07/07'), (2, '1390/08/08'), (3, '1390/09/09');
)";

// The same without the table SK.
const std::string yearWithoutSk = std::string(testsupport::productTables) + R"(
DROP TABLE SK;
INSERT INTO SR (id, srdat) VALUES (1, '1388/02/11'), (2, '1388/12/29');
INSERT INTO buy_title (id, datefact) VALUES (1, '1388/07/07');
)";

const char* const unrelated = "CREATE TABLE t (x INTEGER);";

using Rows = std::vector<std::vector<std::string>>;


Qt::Key keyNamed(const QString& name)
{
    static const QHash<QString, Qt::Key> keys{{"Return", Qt::Key_Return}, {"Tab", Qt::Key_Tab},
                                              {"Backtab", Qt::Key_Backtab}, {"Down", Qt::Key_Down},
                                              {"Up", Qt::Key_Up}, {"F2", Qt::Key_F2},
                                              {"Backspace", Qt::Key_Backspace}, {"Escape", Qt::Key_Escape}};
    if (!keys.contains(name))
        qFatal("no key %s", qPrintable(name));
    return keys.value(name);
}

std::string_view messageNamed(const QString& name)
{
    static const QHash<QString, std::string_view> messages{
        {"choose", rules::messages::chooseDatabase},       {"year", rules::messages::enterNewYear},
        {"range", rules::messages::yearOutOfRange},        {"name", rules::messages::nameNotUsable},
        {"connected", rules::messages::chosenDatabaseNotConnected}};
    if (!messages.contains(name))
        qFatal("no message %s", qPrintable(name));
    return messages.value(name);
}

// A key event as the platform delivers it, auto-repeated or not.
void sendKey(QEvent::Type type, QWidget* target, Qt::Key key, bool autoRepeat)
{
    const QString character = key == Qt::Key_Return ? QStringLiteral("\r") : QString();
    QKeyEvent event(type, key, Qt::NoModifier, character, autoRepeat);
    QCoreApplication::sendEvent(target, &event);
}

// Enter pressed and held: a box opens, the held key's auto-repeat closes it, and once the box is
// gone the window still gets what a held key gives: repeated presses (with a release before each on
// Windows), a plain press (as a system sends again for a key down when a window gets the keyboard
// back), and last the release.
void holdReturnAcrossABox(QWidget* focused, bool& holding)
{
    holding = true;
    sendKey(QEvent::KeyPress, focused, Qt::Key_Return, false);
    holding = false;
    QWidget* now = fr_Login->focusWidget();
    sendKey(QEvent::KeyPress, now, Qt::Key_Return, true);
    sendKey(QEvent::KeyRelease, now, Qt::Key_Return, true);
    sendKey(QEvent::KeyPress, now, Qt::Key_Return, true);
    sendKey(QEvent::KeyPress, now, Qt::Key_Return, false);
    sendKey(QEvent::KeyRelease, now, Qt::Key_Return, false);
}

// The window's caption as the system shows it: on Windows the toolkit may put the program's name
// in place of an empty title. Only the Windows platform's windows have a caption of the system's;
// the offscreen platform's window id is no window handle.
QString nativeCaption(QWidget* window)
{
#ifdef Q_OS_WIN
    if (QGuiApplication::platformName() == QLatin1String("windows")) {
        wchar_t caption[256] = {};
        GetWindowTextW(reinterpret_cast<HWND>(window->winId()), caption, 256);
        return QString::fromWCharArray(caption);
    }
#endif
    return window->windowTitle();
}

QString describe(const ModalAnswerer::Box& box)
{
    return box.isErrorBox ? QStringLiteral("error ") + box.text : box.text;
}

} // namespace

class YearChangeTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<testsupport::StandIn> server;
    std::unique_ptr<WindowEnvironment> environment;

    QString scriptPath() const { return QDir::toNativeSeparators(environment->pathInScriptFolder(QStringLiteral("UpdateToval.sql"))); }
    bool scriptExists() const { return QFile::exists(scriptPath()); }
    QByteArray scriptBytes() const
    {
        QFile file(scriptPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    Rows dates(const std::string& database, const char* table, const char* column) const
    {
        return server->queryFile(database, std::string("SELECT ") + column + " FROM " + table + " ORDER BY id");
    }

    QComboBox* list() const { return control<QComboBox>("cmb_oldDB"); }
    std::string workingCatalogue() const
    {
        const std::string& text = fr_Login->workingConnection().connectionString();
        const auto start = text.find("Initial Catalog=") + 16;
        return text.substr(start, text.find(';', start) - start);
    }

    // Drops the list down and closes it up on an entry, as with the mouse: a click on the list gives it
    // the focus first.
    void chooseInDropDown(int index)
    {
        list()->setFocus(Qt::MouseFocusReason);
        list()->showPopup();
        QCoreApplication::processEvents();
        QAbstractItemView* view = list()->view();
        view->setCurrentIndex(list()->model()->index(index, 0));
        QTest::keyClick(view, Qt::Key_Return);
        QCoreApplication::processEvents();
        // The offscreen platform leaves the closed drop-down part active; a desktop gives the
        // activation back to the window.
        if (QApplication::activeWindow() != fr_Login)
            QApplication::setActiveWindow(fr_Login);
    }

    // The operator's keys from the list on: the first entry, the year, the suffix, Tab past the
    // unseen server field and its button to the confirm button, and Enter on it.
    void changeYearByKeys(const QString& year, const QString& suffix)
    {
        QTest::keyClick(list(), Qt::Key_Down);
        QTest::keyClick(list(), Qt::Key_Return);
        typeText(control("ed_sal"), year);
        QTest::keyClick(control("ed_sal"), Qt::Key_Return);
        typeText(control("ed_pasvand"), suffix);
        for (int i = 0; i < 3; ++i)
            QTest::keyClick(fr_Login->focusWidget(), Qt::Key_Tab);
        QCOMPARE(focusedName(), QStringLiteral("OkBitBtn"));
        QTest::keyClick(control("OkBitBtn"), Qt::Key_Return);
    }

private slots:
    void initTestCase() { startWindowProgram(); }
    void cleanupTestCase() { endWindowProgram(); }

    void init()
    {
        server = std::make_unique<testsupport::StandIn>();
        environment = std::make_unique<WindowEnvironment>(server->odbcSetting());
    }
    void cleanup()
    {
        closeWindow();
        server.reset();
        environment.reset();
    }

    void listsOnlyTheProductsDatabasesTrimmed()
    {
        server->createDatabase("Other", unrelated);
        server->createDatabase("toval_2", unrelated);
        server->createDatabase("Toval1390", fullYear);
        server->createDatabase("Toval1389  ", unrelated);
        ModalAnswerer answerer;
        showWindow();

        QVERIFY(answerer.boxes().isEmpty());
        // The listing has no ORDER BY: SQL Server lists the databases in the order they were made.
        QCOMPARE(entries(list()), (QStringList{"toval_2", "Toval1390", "Toval1389"}));
        QVERIFY(list()->isEnabled());
        QCOMPARE(list()->currentIndex(), -1);
        QCOMPARE(focusedName(), QStringLiteral("cmb_oldDB"));
        QVERIFY(!control("OkBitBtn")->isEnabled());
        QVERIFY(fr_Login->workingConnection().isOpen());
        QCOMPARE(workingCatalogue(), std::string("master"));
    }

    // An empty list holds nothing to choose, so leaving it asks once and lets the focus go on.
    void emptyListingAsksForADatabaseOnLeaving()
    {
        server->createDatabase("Other", unrelated);
        ModalAnswerer answerer;
        showWindow();
        QVERIFY(list()->isEnabled());
        QCOMPARE(list()->count(), 0);
        QCOMPARE(focusedName(), QStringLiteral("cmb_oldDB"));

        QTest::keyClick(list(), Qt::Key_Tab);

        QCOMPARE(answerer.boxes().size(), 1);
        QCOMPARE(answerer.boxes().front().text, QString::fromUtf8(rules::messages::chooseDatabase));
        QCOMPARE(focusedName(), QStringLiteral("ed_sal"));
        QVERIFY(!control("OkBitBtn")->isEnabled());
    }

    // Every close-up reconnects, also on the entry already chosen: with the server gone, closing up
    // on the same entry fails to connect.
    void choosingReconnectsEachTime()
    {
        server->createDatabase("Toval1390", fullYear);
        server->createDatabase("toval_2", unrelated);
        ModalAnswerer answerer;
        showWindow();

        chooseInDropDown(1);
        QCOMPARE(list()->currentText(), QStringLiteral("toval_2"));
        QCOMPARE(workingCatalogue(), std::string("toval_2"));
        QVERIFY(fr_Login->workingConnection().isOpen());
        QVERIFY(control("OkBitBtn")->isEnabled());

        chooseInDropDown(0);
        QCOMPARE(workingCatalogue(), std::string("Toval1390"));
        QVERIFY(answerer.boxes().isEmpty());

        server->stop();
        chooseInDropDown(0);
        QCOMPARE(answerer.boxes().size(), 1);
        QVERIFY(answerer.boxes().front().isErrorBox);
        QVERIFY(!fr_Login->workingConnection().isOpen());
        QVERIFY(control("OkBitBtn")->isEnabled());
        QVERIFY(windowOpen());
    }

    // While the list is dropped down, Esc only closes it up (which reconnects, as every close-up).
    void escInTheDroppedDownListOnlyClosesIt()
    {
        server->createDatabase("Toval1390", fullYear);
        ModalAnswerer answerer;
        showWindow();
        chooseInDropDown(0);
        list()->showPopup();
        QCoreApplication::processEvents();
        QVERIFY(list()->view()->isVisible());

        QTest::keyClick(list()->view(), Qt::Key_Escape);
        QCoreApplication::processEvents();

        QVERIFY(!list()->view()->isVisible());
        QVERIFY(windowOpen());
        QVERIFY(answerer.boxes().isEmpty());
        QCOMPARE(workingCatalogue(), std::string("Toval1390"));
    }

    // Switching to another program closes the dropped-down list too (the toolkit closes its pop-ups
    // when the program loses the activation): that is a close-up, which connects to the entry chosen,
    // not to one only highlighted in the drop-down part.
    void switchingProgramsWithTheListDroppedClosesItUp()
    {
        server->createDatabase("Toval1390", fullYear);
        server->createDatabase("Toval1391", fullYear);
        ModalAnswerer answerer;
        showWindow();
        QTest::keyClick(list(), Qt::Key_Down);
        list()->showPopup();
        QCoreApplication::processEvents();
        QVERIFY(list()->view()->isVisible());
        QTest::keyClick(list()->view(), Qt::Key_Down);
        QCOMPARE(workingCatalogue(), std::string("master"));

        QEvent switchedAway(QEvent::ApplicationDeactivate);
        QCoreApplication::sendEvent(qApp, &switchedAway);
        QCoreApplication::processEvents();

        QVERIFY(!list()->view()->isVisible());
        QCOMPARE(list()->currentText(), QStringLiteral("Toval1390"));
        QCOMPARE(workingCatalogue(), std::string("Toval1390"));
        QVERIFY(control("OkBitBtn")->isEnabled());
        QVERIFY(answerer.boxes().isEmpty());
        QVERIFY(windowOpen());
    }

    void arrowKeysChooseOnlyWhenTheListIsLeft()
    {
        server->createDatabase("Toval1390", fullYear);
        ModalAnswerer answerer;
        showWindow();

        QTest::keyClick(list(), Qt::Key_Down);
        QCOMPARE(list()->currentText(), QStringLiteral("Toval1390"));
        QCOMPARE(workingCatalogue(), std::string("master"));
        QVERIFY(!control("OkBitBtn")->isEnabled());

        QTest::keyClick(list(), Qt::Key_Return);
        QCOMPARE(focusedName(), QStringLiteral("ed_sal"));
        QCOMPARE(workingCatalogue(), std::string("Toval1390"));
        QVERIFY(control("OkBitBtn")->isEnabled());
        QVERIFY(answerer.boxes().isEmpty());
    }

    // F2 lists afresh from anywhere: the list holds each name once, nothing is chosen and the
    // confirm button waits for a new choice. A refused year keeps the focus, so the list is never
    // entered and asks for nothing.
    void f2ListsAfresh_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("year");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("focusAfter");
        QTest::newRow("from the suffix") << "ed_pasvand" << "1391" << "" << "cmb_oldDB";
        QTest::newRow("from the list") << "cmb_oldDB" << "" << "" << "cmb_oldDB";
        QTest::newRow("from an empty year") << "ed_sal" << "" << QString::fromUtf8(rules::messages::enterNewYear) << "ed_sal";
        QTest::newRow("from a year out of range") << "ed_sal" << "1390" << QString::fromUtf8(rules::messages::yearOutOfRange) << "ed_sal";
    }
    void f2ListsAfresh()
    {
        QFETCH(QString, from);
        QFETCH(QString, year);
        QFETCH(QString, message);
        QFETCH(QString, focusAfter);
        server->createDatabase("Toval1390", fullYear);
        server->createDatabase("Toval1391", unrelated);
        ModalAnswerer answerer;
        showWindow();
        chooseInDropDown(0);
        control<QLineEdit>("ed_sal")->setText(year);
        QWidget* start = control(from.toLatin1().constData());
        start->setFocus();
        QCOMPARE(focusedName(), from);
        answerer.clear();

        QTest::keyClick(start, Qt::Key_F2);

        QCOMPARE(entries(list()), (QStringList{"Toval1390", "Toval1391"}));
        QCOMPARE(list()->currentIndex(), -1);
        QVERIFY(!control("OkBitBtn")->isEnabled());
        QCOMPARE(workingCatalogue(), std::string("master"));
        QCOMPARE(focusedName(), focusAfter);
        QCOMPARE(answerer.boxes().size(), message.isEmpty() ? 0 : 1);
        if (!message.isEmpty())
            QCOMPARE(answerer.boxes().front().text, message);
    }

    // The unseen server field is reached by Tab and names the server of the next connect.
    void emptyServerNameIsAskedFor()
    {
        server->createDatabase("Toval1390", fullYear);
        ModalAnswerer answerer;
        showWindow();
        chooseInDropDown(0);
        control<QLineEdit>("ed_sal")->setText(QStringLiteral("1391"));
        control("ed_pasvand")->setFocus();
        QTest::keyClick(control("ed_pasvand"), Qt::Key_Tab);
        QCOMPARE(focusedName(), QStringLiteral("ed_server"));
        QTest::keyClick(control("ed_server"), Qt::Key_Backspace);
        QTest::keyClick(control("ed_server"), Qt::Key_Tab);
        QCOMPARE(focusedName(), QStringLiteral("btn_con_server"));

        QTest::keyClick(control("btn_con_server"), Qt::Key_Return);

        QCOMPARE(answerer.boxes().size(), 1);
        QCOMPARE(answerer.boxes().front().text, QString::fromUtf8(rules::messages::enterServerName));
        QCOMPARE(focusedName(), QStringLiteral("ed_server"));
        QCOMPARE(workingCatalogue(), std::string("Toval1390"));
        QVERIFY(control("OkBitBtn")->isEnabled());
    }

    void f2DoesNothingWhileTheMessageBoxIsShown()
    {
        server->createDatabase("Toval1390", fullYear);
        ModalAnswerer answerer;
        showWindow();
        answerer.setAction([](QWidget* box) {
            ModalAnswerer::press(box, Qt::Key_F2);
            ModalAnswerer::press(box, Qt::Key_Return);
        });
        QTest::keyClick(list(), Qt::Key_Tab);  // nothing chosen: the message box asks for a database

        QCOMPARE(answerer.boxes().size(), 1);
        QCOMPARE(answerer.boxes().front().text, QString::fromUtf8(rules::messages::chooseDatabase));
        QCOMPARE(list()->count(), 1);
    }

    // The operator's whole run, by keyboard alone; an old script is replaced.
    void yearChangeByKeyboard()
    {
        server->createDatabase("Toval1390", fullYear);
        server->createDatabase("Other", unrelated);
        {
            QFile old(scriptPath());
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("EXEC sp_renamedb @dbname =Toval1380,@newname = Toval1381 -- an older and longer script\r\n");
        }
        ModalAnswerer answerer;
        showWindow();
        QCOMPARE(focusedName(), QStringLiteral("cmb_oldDB"));

        changeYearByKeys(QStringLiteral("1391"), QStringLiteral("b"));

        QCOMPARE(answerer.boxes().size(), 1);
        QCOMPARE(answerer.boxes().front().text, environment->closingMessage());
        QVERIFY(!windowOpen());
        const Rows firstDay{{"1391/01/01"}, {"1391/01/01"}, {"1391/01/01"}};
        QCOMPARE(dates("Toval1390", "SR", "srdat"), firstDay);
        QCOMPARE(dates("Toval1390", "SK", "skdat"), (Rows{{"1391/01/01"}, {"1391/01/01"}}));
        QCOMPARE(dates("Toval1390", "buy_title", "datefact"), firstDay);
        QCOMPARE(server->queryFile("Toval1390", "SELECT amount FROM SR ORDER BY id"), (Rows{{"10"}, {"20"}, {"30"}}));
        QCOMPARE(scriptBytes(), QByteArray("EXEC sp_renamedb @dbname =Toval1390,@newname = Toval1391b\r\n"));
        QVERIFY(server->databaseExists("Toval1390"));
    }

    // A failure among the resets undoes them all, writes no script, and gives the window back: the
    // wait label hidden, both buttons enabled, so Esc ends the program again.
    void missingTableChangesNothing()
    {
        server->createDatabase("Toval1388", yearWithoutSk);
        ModalAnswerer answerer;
        showWindow();
        chooseInDropDown(0);
        control<QLineEdit>("ed_sal")->setText(QStringLiteral("1391"));

        control<QPushButton>("OkBitBtn")->click();

        QCOMPARE(answerer.boxes().size(), 1);
        QVERIFY(answerer.boxes().front().isErrorBox);
        QVERIFY2(answerer.boxes().front().text.contains(QStringLiteral("'SK'")), qPrintable(answerer.boxes().front().text));
        QCOMPARE(dates("Toval1388", "SR", "srdat"), (Rows{{"1388/02/11"}, {"1388/12/29"}}));
        QCOMPARE(dates("Toval1388", "buy_title", "datefact"), (Rows{{"1388/07/07"}}));
        QVERIFY(!scriptExists());
        QVERIFY(windowOpen());
        QVERIFY(control<QLabel>("Label7")->isHidden());
        QVERIFY(control("OkBitBtn")->isEnabled());
        QVERIFY(control("CancelBitBtn")->isEnabled());

        QTest::keyClick(control("OkBitBtn"), Qt::Key_Escape);
        QVERIFY(!windowOpen());
    }

    // A script that cannot be created rolls the resets back too.
    void scriptNotCreatedChangesNothing()
    {
        server->createDatabase("Toval1390", fullYear);
        const QString missingFolder = environment->pathInScriptFolder(QStringLiteral("no-such-folder"));
        qputenv("CHANGEYEAR_SCRIPT_DIR", missingFolder.toUtf8());
        ModalAnswerer answerer;
        showWindow();
        chooseInDropDown(0);
        control<QLineEdit>("ed_sal")->setText(QStringLiteral("1391"));

        control<QPushButton>("OkBitBtn")->click();

        QCOMPARE(answerer.boxes().size(), 1);
        const QString expectedStart = QString::fromUtf8(rules::messages::scriptFileUnusable)
            + QStringLiteral("\nCannot create file \"")
            + QDir::toNativeSeparators(missingFolder + QStringLiteral("/UpdateToval.sql")) + QStringLiteral("\". ");
        QVERIFY2(answerer.boxes().front().text.startsWith(expectedStart), qPrintable(answerer.boxes().front().text));
        QCOMPARE(dates("Toval1390", "SR", "srdat"), (Rows{{"1390/02/11"}, {"1390/12/29"}, {"NULL"}}));
        QCOMPARE(dates("Toval1390", "SK", "skdat"), (Rows{{"1390/05/05"}, {"1390/06/06"}}));
        QVERIFY(windowOpen());
        QVERIFY(control("CancelBitBtn")->isEnabled());
    }

    // The checks before the resets: each shows its message, puts the focus where the fault is,
    // and nothing changes.
    void refusedBeforeAnyChange_data()
    {
        QTest::addColumn<QString>("year");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<bool>("isErrorBox");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("focusAfter");
        QTest::newRow("no year") << "" << "" << false << QString::fromUtf8(rules::messages::enterNewYear) << "ed_sal";
        QTest::newRow("year before the range") << "1390" << "" << false << QString::fromUtf8(rules::messages::yearOutOfRange) << "ed_sal";
        QTest::newRow("year after the range") << "1501" << "" << false << QString::fromUtf8(rules::messages::yearOutOfRange) << "ed_sal";
        QTest::newRow("pasted hexadecimal year") << "$56F" << "" << false << QString::fromUtf8(rules::messages::nameNotUsable) << "ed_sal";
        QTest::newRow("pasted year with a leading zero") << "01391" << "b" << false << QString::fromUtf8(rules::messages::nameNotUsable) << "ed_sal";
        QTest::newRow("pasted suffix with a hyphen") << "1391" << "a-b" << false << QString::fromUtf8(rules::messages::nameNotUsable) << "ed_pasvand";
        QTest::newRow("pasted suffix with a blank") << "1391" << "a b" << false << QString::fromUtf8(rules::messages::nameNotUsable) << "ed_pasvand";
        QTest::newRow("pasted year that is no number") << "12a" << "" << true << "'12a' is not a valid integer value." << "CancelBitBtn";
    }
    void refusedBeforeAnyChange()
    {
        QFETCH(QString, year);
        QFETCH(QString, suffix);
        QFETCH(bool, isErrorBox);
        QFETCH(QString, message);
        QFETCH(QString, focusAfter);
        server->createDatabase("Toval1390", fullYear);
        ModalAnswerer answerer;
        showWindow();
        chooseInDropDown(0);
        control<QLineEdit>("ed_sal")->setText(year);
        control<QLineEdit>("ed_pasvand")->setText(suffix);
        control("CancelBitBtn")->setFocus();

        control<QPushButton>("OkBitBtn")->click();

        QCOMPARE(answerer.boxes().size(), 1);
        QCOMPARE(answerer.boxes().front().isErrorBox, isErrorBox);
        QCOMPARE(answerer.boxes().front().text, message);
        QCOMPARE(focusedName(), focusAfter);
        QCOMPARE(dates("Toval1390", "SR", "srdat"), (Rows{{"1390/02/11"}, {"1390/12/29"}, {"NULL"}}));
        QVERIFY(!scriptExists());
        QVERIFY(windowOpen());
        QVERIFY(control("OkBitBtn")->isEnabled());
        QVERIFY(control<QLabel>("Label7")->isHidden());
    }

    // Chosen on one server, another typed into the unseen server field, confirmed without F2: the
    // rename connection and the batch file would reach the other server, so nothing changes on either.
    void serverFieldChangedAfterTheChoiceChangesNothing()
    {
#ifdef _WIN32
        // Under Wine each stand-in has a login of its own; the refusal comes before any connection to
        // the second one.
        testsupport::StandIn other;
#else
        testsupport::StandIn other(testsupport::withArguments({"--login", server->user() + ":" + server->password()}));
#endif
        for (testsupport::StandIn* each : {server.get(), &other})
            each->createDatabase("Toval1404", fullYear);
        // The server field, not the setting, says where each server is.
        qputenv("CHANGEYEAR_ODBC", QByteArray::fromStdString("Driver=FreeTDS;UID=" + server->user() + ";PWD="
                                                             + server->password() + ";TDS_Version=7.4"));
        ModalAnswerer answerer;
        fr_Login = new Tfr_Login;
        control<QLineEdit>("ed_server")->setText(QStringLiteral("127.0.0.1,%1").arg(server->port()));
        fr_Login->show();
        QVERIFY(QTest::qWaitForWindowActive(fr_Login));
        QCOMPARE(entries(list()), QStringList{"Toval1404"});

        QTest::keyClick(list(), Qt::Key_Down);
        QTest::keyClick(list(), Qt::Key_Return);
        typeText(control("ed_sal"), QStringLiteral("1405"));
        QTest::keyClick(control("ed_sal"), Qt::Key_Return);
        QTest::keyClick(control("ed_pasvand"), Qt::Key_Tab);
        QCOMPARE(focusedName(), QStringLiteral("ed_server"));
        control<QLineEdit>("ed_server")->selectAll();
        typeText(control("ed_server"), QStringLiteral("127.0.0.1,%1").arg(other.port()));
        QTest::keyClick(control("ed_server"), Qt::Key_Tab);
        QTest::keyClick(control("btn_con_server"), Qt::Key_Tab);
        QCOMPARE(focusedName(), QStringLiteral("OkBitBtn"));
        QTest::keyClick(control("OkBitBtn"), Qt::Key_Return);

        QCOMPARE(answerer.boxes().size(), 1);
        QCOMPARE(answerer.boxes().front().text, QString::fromUtf8(rules::messages::serverChanged));
        QCOMPARE(focusedName(), QStringLiteral("cmb_oldDB"));
        for (testsupport::StandIn* each : {server.get(), &other}) {
            QCOMPARE(each->queryFile("Toval1404", "SELECT srdat FROM SR ORDER BY id"),
                     (Rows{{"1390/02/11"}, {"1390/12/29"}, {"NULL"}}));
            QCOMPARE(each->queryFile("Toval1404", "SELECT skdat FROM SK ORDER BY id"), (Rows{{"1390/05/05"}, {"1390/06/06"}}));
        }
        QVERIFY(!scriptExists());
        QVERIFY(windowOpen());
        QVERIFY(control("CancelBitBtn")->isEnabled());
    }

    // Each form of the server's name, typed in the server field before the window shows, with the
    // operator's keys: the window lists that server's databases, and the year change resets the
    // chosen one there alone and writes its script.
    void eachFormOfTheServerNameChangesTheServerItNames_data()
    {
        QTest::addColumn<int>("form");
        for (int i = 0; i < static_cast<int>(std::size(testsupport::serverNameForms)); ++i)
            QTest::newRow(testsupport::serverNameForms[i].typed) << i;
    }
    void eachFormOfTheServerNameChangesTheServerItNames()
    {
        QFETCH(int, form);
        const testsupport::ServerNameForm& chosenForm = testsupport::serverNameForms[form];
        testsupport::LocalInstances local;
        qputenv("CHANGEYEAR_ODBC", QByteArray::fromStdString(local.odbcSetting()));
        testsupport::StandIn& meant = local.meant(chosenForm);
        testsupport::StandIn& other = local.other(chosenForm);
        for (testsupport::StandIn* each : {&meant, &other})
            each->createDatabase("Toval1390", fullYear);
        meant.createDatabase("Toval_meant", unrelated);
        const QString name = QString::fromStdString(local.name(chosenForm.typed));

        ModalAnswerer answerer;
        fr_Login = new Tfr_Login;
        control<QLineEdit>("ed_server")->setText(name);
        fr_Login->show();
        QVERIFY(QTest::qWaitForWindowActive(fr_Login));
        QCOMPARE(entries(list()), (QStringList{"Toval1390", "Toval_meant"}));

        changeYearByKeys(QStringLiteral("1391"), QStringLiteral("b"));

        QCOMPARE(answerer.boxes().size(), 1);
        QCOMPARE(describe(answerer.boxes().front()), environment->closingMessage());
        QVERIFY(!windowOpen());
        QCOMPARE(meant.queryFile("Toval1390", "SELECT srdat FROM SR ORDER BY id"),
                 (Rows{{"1391/01/01"}, {"1391/01/01"}, {"1391/01/01"}}));
        QCOMPARE(other.queryFile("Toval1390", "SELECT srdat FROM SR ORDER BY id"),
                 (Rows{{"1390/02/11"}, {"1390/12/29"}, {"NULL"}}));
        QCOMPARE(other.queryFile("Toval1390", "SELECT skdat FROM SK ORDER BY id"), (Rows{{"1390/05/05"}, {"1390/06/06"}}));
        QCOMPARE(scriptBytes(), QByteArray("EXEC sp_renamedb @dbname =Toval1390,@newname = Toval1391b\r\n"));
    }

    // A server name that reaches nothing: the error box names it as typed and says what to check,
    // in Persian first, then in English, then what the driver said; the operator corrects the name
    // and F2 lists.
    void unreachableServerIsNamedWithWhatToCheck()
    {
        server->createDatabase("Toval1404", fullYear);
        qputenv("CHANGEYEAR_ODBC", QByteArray::fromStdString("Driver=FreeTDS;UID=" + server->user() + ";PWD="
                                                             + server->password() + ";TDS_Version=7.4"));
        const QString reached = QStringLiteral("127.0.0.1,%1").arg(server->port());
        const QString unreached = QStringLiteral("127.0.0.1,%1").arg(devtools::freeLoopbackPort());
        ModalAnswerer answerer;
        fr_Login = new Tfr_Login;
        control<QLineEdit>("ed_server")->setText(unreached);
        fr_Login->show();
        QVERIFY(QTest::qWaitForWindowActive(fr_Login));

        QCOMPARE(answerer.boxes().size(), 1);
        QVERIFY(answerer.boxes().front().isErrorBox);
        const QString text = answerer.boxes().front().text;
        const QStringList lines = text.split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 3);
        QVERIFY2(lines[0].startsWith(QStringLiteral("به سرور \"%1\" وصل نشد").arg(unreached)), qPrintable(text));
        QVERIFY2(lines[1].startsWith(QStringLiteral("The server \"%1\" could not be reached").arg(unreached)),
                 qPrintable(text));
        QVERIFY2(lines[1].contains(QStringLiteral("accepts TCP connections on port %1").arg(unreached.section(',', 1))),
                 qPrintable(text));
        QVERIFY2(lines[2].startsWith(QStringLiteral("Unable to connect")), qPrintable(text));
        QVERIFY(!list()->isEnabled());

        control("ed_server")->setFocus();
        control<QLineEdit>("ed_server")->selectAll();
        typeText(control("ed_server"), reached);
        QTest::keyClick(control("ed_server"), Qt::Key_F2);
        QCOMPARE(answerer.boxes().size(), 1);
        QCOMPARE(entries(list()), QStringList{"Toval1404"});
        QCOMPARE(server->queryFile("Toval1404", "SELECT srdat FROM SR ORDER BY id"),
                 (Rows{{"1390/02/11"}, {"1390/12/29"}, {"NULL"}}));
    }

    // The server dies at its commit point and is not back: the error box says the outcome is unknown
    // and that running again is safe; the dates are reset (the server did commit) and no script
    // stands. Linux only: under Wine the launcher starts every stand-in alike, without the option.
    void serverDyingAtItsCommitIsSaid()
    {
#ifdef _WIN32
        QSKIP("the stand-in's options are not given under Wine");
#else
        server = std::make_unique<testsupport::StandIn>(testsupport::withArguments({"--exit-after-commit"}));
        qputenv("CHANGEYEAR_ODBC", QByteArray::fromStdString(server->odbcSetting()));
        server->createDatabase("Toval1390", fullYear);
        ModalAnswerer answerer;
        showWindow();

        QVERIFY(changeYearByKeyboard(QStringLiteral("1391"), QString()));

        QCOMPARE(answerer.boxes().size(), 1);
        QVERIFY(answerer.boxes().front().isErrorBox);
        QCOMPARE(answerer.boxes().front().text, QString::fromUtf8(rules::messages::commitOutcomeUnknown) + QLatin1Char('.'));
        QCOMPARE(dates("Toval1390", "SR", "srdat"), (Rows{{"1391/01/01"}, {"1391/01/01"}, {"1391/01/01"}}));
        QVERIFY(!scriptExists());
        QVERIFY(!QFile::exists(scriptPath() + QStringLiteral(".tmp")));
        QVERIFY(windowOpen());
        QVERIFY(control<QLabel>("Label7")->isHidden());
        QVERIFY(control("CancelBitBtn")->isEnabled());
#endif
    }

    // The operator's way through the window, key by key, through message and error boxes. Whatever
    // the way, the dates change only in the database that the script renames, or nowhere.
    void operatorSequences_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<QString>("changed");
        QTest::addColumn<QByteArray>("script");
        const QByteArray renames1404 = "EXEC sp_renamedb @dbname =Toval1404,@newname = Toval1405\r\n";
        const QStringList toConfirm{"Return", "Tab", "Tab", "Tab", "Return"};  // from the year to the confirm button

        QTest::newRow("refused old name, another by arrow key, leave, confirm")
            << (QStringList{"drop 0", "Return", "type 1405", "Return", "Tab", "Tab", "Tab", "Return", "Down", "Down",
                            "Down", "Return"}
                + toConfirm)
            << QStringList{"name", "batch"} << "Toval1404" << renames1404;
        QTest::newRow("refused year, Enter in the field")
            << (QStringList{"drop 3", "Backtab", "Backtab", "Return", "Return", "type 1390", "Return", "Backspace",
                            "Backspace", "Backspace", "Backspace", "type 1405"}
                + toConfirm)
            << QStringList{"year", "year", "range", "batch"} << "Toval1404" << renames1404;
        QTest::newRow("refused year, clicks on the suffix and the confirm button")
            << QStringList{"drop 3", "click OkBitBtn", "click ed_pasvand", "type 1405", "click ed_pasvand",
                           "click OkBitBtn"}
            << QStringList{"year", "year", "batch"} << "Toval1404" << renames1404;
        QTest::newRow("failed choice, confirm, F2, choose")
            << (QStringList{"drop 3", "remove Toval1403", "drop 2", "Return", "type 1405"} + toConfirm
                + QStringList{"F2", "drop 2", "Return"} + toConfirm)
            << QStringList{"error Cannot open database \"Toval1403\" requested by the login", "error Cannot open database",
                           "connected", "batch"}
            << "Toval1404" << renames1404;
        QTest::newRow("failed year change, another choice, confirm")
            << (QStringList{"drop 1", "Return", "type 1405"} + toConfirm
                + QStringList{"drop 3", "Return"} + toConfirm)
            << QStringList{"error 'SK'", "batch"} << "Toval1404" << renames1404;
        // The Enter that closes the box is held: its auto-repeat, and the press a system sends again
        // when the window gets the keyboard back, never reach the year field.
        QTest::newRow("held Enter on the range message")
            << (QStringList{"drop 3", "Return", "type 1390", "held Return", "Backspace", "Backspace", "Backspace",
                            "Backspace", "type 1405"}
                + toConfirm)
            << QStringList{"range", "batch"} << "Toval1404" << renames1404;
        // The next box is dismissed by an Enter whose release never reaches the program, as when a
        // desktop hands the keyboard back to the window only after the key went up: the next keys
        // are the operator's own, and the next Enter is not taken for that one still held.
        QTest::newRow("refused confirm, its Enter's release lost, another choice, Tab to confirm")
            << QStringList{"drop 0", "Return", "type 1405", "Return", "Tab", "Tab", "Tab", "release lost", "Return",
                           "Down", "Down", "Down", "Tab", "Tab", "Tab", "Tab", "Tab", "Return"}
            << QStringList{"name", "batch"} << "Toval1404" << renames1404;
        // The box leaves the focus in the list, the confirm button having been disabled meanwhile.
        QTest::newRow("connection lost box, its Enter's release lost, Tab to confirm")
            << QStringList{"drop 3", "Return", "type 1405", "Return", "Tab", "Tab", "Tab", "stop server",
                           "release lost", "Return", "start server", "Tab", "Tab", "Tab", "Tab", "Tab", "Return"}
            << QStringList{"error The connection to the server was lost", "batch"} << "Toval1404" << renames1404;
        QTest::newRow("failed listing, leave the empty list, connect again")
            << (QStringList{"stop server", "F2", "Tab", "type 1405", "Return", "Tab", "Tab", "start server", "Return",
                            "drop 3", "Return"}
                + toConfirm)
            << QStringList{"error ", "choose", "batch"} << "Toval1404" << renames1404;
        QTest::newRow("F2 while the list is dropped")
            << (QStringList{"drop 2", "open list", "F2", "Return", "drop 3", "Return", "type 1405"} + toConfirm)
            << QStringList{"choose", "batch"} << "Toval1404" << renames1404;
        QTest::newRow("click on the list while the year is refused")
            << (QStringList{"drop 3", "Return", "click cmb_oldDB", "type 1405"} + toConfirm)
            << QStringList{"year", "batch"} << "Toval1404" << renames1404;
        QTest::newRow("refused old name, then leave the window")
            << QStringList{"drop 0", "Return", "type 1405", "Return", "Tab", "Tab", "Tab", "Return", "Tab", "Tab",
                           "Return"}
            << QStringList{"name"} << "" << QByteArray();
    }
    void operatorSequences()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, boxes);
        QFETCH(QString, changed);
        QFETCH(QByteArray, script);
        const std::vector<std::string> full{"Toval-x", "Toval1403", "Toval1404"};
        // Made in the order the steps choose them by place, the order SQL Server lists them in.
        server->createDatabase("Toval-x", fullYear);
        server->createDatabase("Toval1388", yearWithoutSk);
        server->createDatabase("Toval1403", fullYear);
        server->createDatabase("Toval1404", fullYear);
        ModalAnswerer answerer;
        answerer.setReactivationDelay(20);
        bool holdingReturn = false;
        bool releaseLost = false;
        answerer.setAction([&holdingReturn, &releaseLost](QWidget* box) {
            if (holdingReturn)
                sendKey(QEvent::KeyPress, box->focusWidget(), Qt::Key_Return, true);
            else if (std::exchange(releaseLost, false))
                sendKey(QEvent::KeyPress, box->focusWidget() ? box->focusWidget() : box, Qt::Key_Return, false);
            else
                ModalAnswerer::press(box, Qt::Key_Return);
        });
        showWindow();
        QCOMPARE(entries(list()), (QStringList{"Toval-x", "Toval1388", "Toval1403", "Toval1404"}));
        QCOMPARE(nativeCaption(fr_Login), QString());

        for (const QString& step : steps) {
            if (!windowOpen())
                QFAIL(qPrintable("the window closed before " + step));
            // Each key goes to the window once it has the activation back from the last box, or to
            // the drop-down part while it is open.
            QVERIFY(QTest::qWaitFor(
                [] { return QApplication::activePopupWidget() || QApplication::activeWindow() == fr_Login; }, 2000));
            // Keys go where the keyboard is: the drop-down part while it is open.
            QWidget* focused = QApplication::activePopupWidget() ? QApplication::activePopupWidget()->focusWidget()
                                                                 : fr_Login->focusWidget();
            if (step.startsWith(QLatin1String("drop ")))
                chooseInDropDown(step.mid(5).toInt());
            else if (step == QLatin1String("open list"))
                list()->showPopup();
            else if (step == QLatin1String("held Return"))
                holdReturnAcrossABox(focused, holdingReturn);
            else if (step == QLatin1String("release lost"))
                releaseLost = true;
            else if (step == QLatin1String("stop server"))
                server->stop();
            else if (step == QLatin1String("start server")) {
                server->start();
                qputenv("CHANGEYEAR_ODBC", QByteArray::fromStdString(server->odbcSetting()));
            }
            else if (step.startsWith(QLatin1String("type ")))
                typeText(focused, step.mid(5));
            else if (step.startsWith(QLatin1String("click ")))
                QTest::mouseClick(control(step.mid(6).toLatin1().constData()), Qt::LeftButton);
            else if (step.startsWith(QLatin1String("remove ")))
                server->removeDatabase(step.mid(7).toStdString());
            else if (releaseLost)
                // The release of the key that brings the box comes while the box is shown.
                sendKey(QEvent::KeyPress, focused, keyNamed(step), false);
            else
                QTest::keyClick(focused, keyNamed(step));
            // The offscreen platform leaves a closed drop-down part active; a desktop gives the
            // activation back to the window.
            if (!QApplication::activePopupWidget() && QApplication::activeWindow()
                && QApplication::activeWindow()->windowType() == Qt::Popup)
                QApplication::setActiveWindow(fr_Login);
        }

        QStringList seen;
        for (const auto& box : answerer.boxes())
            seen << describe(box);
        QStringList expected;
        for (const QString& box : boxes)
            expected << (box.startsWith(QLatin1String("error ")) ? box
                         : box == QLatin1String("batch")       ? environment->closingMessage()
                                                               : QString::fromUtf8(messageNamed(box)));
        QCOMPARE(seen.size(), expected.size());
        for (qsizetype i = 0; i < seen.size(); ++i) {
            if (expected[i].startsWith(QLatin1String("error ")))
                QVERIFY2(seen[i].startsWith("error ") && seen[i].contains(expected[i].mid(6)), qPrintable(seen[i]));
            else
                QCOMPARE(seen[i], expected[i]);
        }

        const Rows firstDay{{"1405/01/01"}, {"1405/01/01"}, {"1405/01/01"}};
        for (const auto& name : full) {
            if (!server->databaseExists(name))
                continue;
            const bool isChanged = changed.toStdString() == name;
            QVERIFY2(dates(name, "SR", "srdat") == (isChanged ? firstDay : Rows{{"1390/02/11"}, {"1390/12/29"}, {"NULL"}}),
                     name.c_str());
            QVERIFY2(dates(name, "SK", "skdat") == (isChanged ? Rows{{"1405/01/01"}, {"1405/01/01"}} : Rows{{"1390/05/05"}, {"1390/06/06"}}),
                     name.c_str());
        }
        QCOMPARE(dates("Toval1388", "SR", "srdat"), (Rows{{"1388/02/11"}, {"1388/12/29"}}));
        QCOMPARE(scriptExists(), !script.isEmpty());
        QCOMPARE(scriptBytes(), script);
        QCOMPARE(windowOpen(), changed.isEmpty());
    }
};

QTEST_MAIN(YearChangeTest)
#include "YearChangeTest.moc"
