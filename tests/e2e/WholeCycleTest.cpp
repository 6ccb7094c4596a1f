// The whole year change as the operator lives it: the tool, driven by the keyboard alone, resets the
// dates and writes the rename script; the tool ends; UpdateToval.sh renames the database; a new
// listing shows the new name and not the old.

#include "tests/ui/WindowHelpers.h"

#include "db/Connection.h"
#include "db/Query.h"
#include "rules/Statements.h"
#include "tests/support/ProductTables.h"
#include "tests/support/StandIn.h"
#include "ui/MsgUn.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdlib>

namespace {

const std::string yearOf1390 = std::string(testsupport::productTables) + R"(
INSERT INTO SR (id, srdat) VALUES (1, '1390/02/11'), (2, '1390/12/29');
INSERT INTO SK (id, skdat) VALUES (1, '1390/05/05');
INSERT INTO buy_title (id, datefact) VALUES (1, '1390/07/07'), (2, '1390/08/08');
)";

QStringList listing()
{
    db::Connection connection;
    connection.setConnectionString(rules::serverConnectionString("127.0.0.1"));
    connection.open();
    db::Query query(&connection);
    query.addLine(rules::listingQuery());
    QStringList names;
    for (query.open(); !query.eof(); query.next())
        names << QString::fromStdString(query.field("name"));
    return names;
}

} // namespace

class WholeCycle : public QObject {
    Q_OBJECT

private slots:
    void yearChangeThenBatchFileRenamesTheDatabase()
    {
        testsupport::StandIn server;
        server.createDatabase("Toval1390", yearOf1390);
        server.createDatabase("Payroll", "CREATE TABLE t (x INTEGER);");
        QTemporaryDir scriptDir;
        qputenv("CHANGEYEAR_ODBC", QByteArray::fromStdString(server.odbcSetting()));
        qputenv("CHANGEYEAR_SCRIPT_DIR", scriptDir.path().toUtf8());

        MsgFM = new TMsgFM;
        ModalAnswerer answerer;
        showWindow();
        QCOMPARE(focusedName(), QStringLiteral("cmb_oldDB"));

        QWidget* list = control("cmb_oldDB");
        QTest::keyClick(list, Qt::Key_Down);
        QTest::keyClick(list, Qt::Key_Return);
        typeText(control("ed_sal"), QStringLiteral("1391"));
        QTest::keyClick(control("ed_sal"), Qt::Key_Return);
        typeText(control("ed_pasvand"), QStringLiteral("b"));
        for (int i = 0; i < 3; ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(focusedName(), QStringLiteral("OkBitBtn"));
        QTest::keyClick(control("OkBitBtn"), Qt::Key_Return);

        QTRY_VERIFY(!windowOpen());
        QCOMPARE(answerer.boxes().size(), 1);
        QVERIFY(!answerer.boxes().front().isErrorBox);
        // The program ends: its windows, and with them its connections, are gone.
        closeWindow();
        delete MsgFM;
        MsgFM = nullptr;

        QFile script(scriptDir.filePath(QStringLiteral("UpdateToval.sql")));
        QVERIFY(script.open(QIODevice::ReadOnly));
        QCOMPARE(script.readAll(), QByteArray("EXEC sp_renamedb @dbname =Toval1390,@newname = Toval1391b\r\n"));

        QProcess batch;
        batch.start(QStringLiteral("sh"), {QStringLiteral(UPDATE_TOVAL_SH)});
        QVERIFY(batch.waitForFinished(30000));
        QCOMPARE(batch.exitCode(), 0);
        QCOMPARE(batch.readAllStandardOutput(), QByteArray("The database name 'Toval1391b' has been set.\n"));

        QCOMPARE(listing(), QStringList{QStringLiteral("Toval1391b")});
        const std::vector<std::vector<std::string>> firstDay{{"1391/01/01"}};
        QVERIFY(server.queryFile("Toval1391b", "SELECT DISTINCT srdat FROM SR") == firstDay);
        QVERIFY(server.queryFile("Toval1391b", "SELECT DISTINCT skdat FROM SK") == firstDay);
        QVERIFY(server.queryFile("Toval1391b", "SELECT DISTINCT datefact FROM buy_title") == firstDay);
    }
};

QTEST_MAIN(WholeCycle)
#include "WholeCycleTest.moc"
