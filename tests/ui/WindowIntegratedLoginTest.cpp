// The window on the default path an operator gets with no setting: integrated login (Kerberos on
// Linux), CHANGEYEAR_ODBC naming only the driver, the server and its port. A realm of the test's
// own gives the ticket; the stand-in holds the service's key.

#include "WindowHelpers.h"

#include "db/Connection.h"
#include "db/Error.h"
#include "rules/ErrorText.h"
#include "rules/Statements.h"
#include "tests/support/KerberizedStandIn.h"
#include "tests/support/ProductTables.h"

#include <QComboBox>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include <memory>
#include <string>
#include <vector>

namespace {

using devtools::KerberosRealm;

const std::string user = std::string("operator@") + KerberosRealm::name;
const std::string stranger = std::string("stranger@") + KerberosRealm::name;

const std::string yearOf1390 = std::string(testsupport::productTables) + R"(
INSERT INTO SR (id, srdat) VALUES (1, '1390/02/11'), (2, '1390/12/29');
INSERT INTO SK (id, skdat) VALUES (1, '1390/05/05');
INSERT INTO buy_title (id, datefact) VALUES (1, '1390/07/07');
)";

// What the error box shows when the data layer cannot connect with the present setting.
QString connectionFailure()
{
    db::Connection connection;
    connection.setConnectionString(rules::serverConnectionString("."));
    try {
        connection.open();
    } catch (const db::Error& failure) {
        return QString::fromStdString(rules::errorDisplayText(failure.what()));
    }
    return QStringLiteral("(connected)");
}

} // namespace

class IntegratedLoginTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<KerberosRealm> realm;
    std::unique_ptr<testsupport::StandIn> server;
    std::unique_ptr<WindowEnvironment> environment;

    QComboBox* list() const { return control<QComboBox>("cmb_oldDB"); }

private slots:
    void initTestCase()
    {
        startWindowProgram();
        QVERIFY2(KerberosRealm::available(), "the KDC's programs are not installed (krb5-kdc, krb5-admin-server, krb5-user)");
        realm = std::make_unique<KerberosRealm>();
        realm->addPrincipal(user);
        realm->addPrincipal(stranger);
        realm->exportEnvironment();
    }
    void cleanupTestCase()
    {
        endWindowProgram();
        realm.reset();
    }

    void init()
    {
        realm->dropTickets();
        server = testsupport::startKerberizedStandIn(*realm, "localhost", {user});
        server->createDatabase("Toval1390", yearOf1390);
        server->createDatabase("Payroll", "CREATE TABLE t (x INTEGER);");
        // The default path: no user name, no password.
        environment = std::make_unique<WindowEnvironment>("Driver=FreeTDS;Server=localhost;Port=" +
                                                          std::to_string(server->port()));
    }
    void cleanup()
    {
        closeWindow();
        server.reset();
        environment.reset();
    }

    // The operator's whole run with a ticket, then the batch file's rename, both logged in as the
    // ticket's principal.
    void withATicketTheYearIsChangedAndTheDatabaseRenamed()
    {
        realm->getTicket(user);
        ModalAnswerer answerer;
        showWindow();
        QVERIFY(answerer.boxes().isEmpty());
        QCOMPARE(entries(list()), QStringList{QStringLiteral("Toval1390")});

        QVERIFY(changeYearByKeyboard(QStringLiteral("1391"), QStringLiteral("k")));

        QTRY_VERIFY(!windowOpen());
        QCOMPARE(answerer.boxes().size(), 1);
        QVERIFY(!answerer.boxes().front().isErrorBox);
        const std::vector<std::vector<std::string>> firstDay{{"1391/01/01"}};
        QVERIFY(server->queryFile("Toval1390", "SELECT DISTINCT srdat FROM SR") == firstDay);
        closeWindow();

        QProcess batch;
        batch.start(QStringLiteral("sh"), {QStringLiteral(UPDATE_TOVAL_SH)});
        QVERIFY(batch.waitForFinished(30000));
        QCOMPARE(batch.readAllStandardOutput(), QByteArray("The database name 'Toval1391k' has been set.\n"));
        QCOMPARE(batch.exitCode(), 0);
        QVERIFY(server->databaseExists("Toval1391k"));
        QVERIFY(!server->databaseExists("Toval1390"));
    }

    // Without a ticket the driver's message is shown once; with one, F2 lists, in the same window.
    void withoutATicketTheErrorIsShownOnceAndTheWindowStaysUsable()
    {
        const QString failure = connectionFailure();
        QVERIFY(failure != QStringLiteral("(connected)"));
        ModalAnswerer answerer;
        showWindow();
        QCOMPARE(answerer.boxes().size(), 1);
        QVERIFY(answerer.boxes().front().isErrorBox);
        QCOMPARE(answerer.boxes().front().text, failure);
        QVERIFY(windowOpen());

        realm->getTicket(user);
        QTest::keyClick(fr_Login, Qt::Key_F2);
        QCOMPARE(answerer.boxes().size(), 1);
        QCOMPARE(entries(list()), QStringList{QStringLiteral("Toval1390")});
        QVERIFY(list()->isEnabled());
    }

    void aPrincipalTheServerDoesNotAcceptIsRefusedByName()
    {
        realm->getTicket(stranger);
        ModalAnswerer answerer;
        showWindow();
        QCOMPARE(answerer.boxes().size(), 1);
        QVERIFY(answerer.boxes().front().isErrorBox);
        QCOMPARE(answerer.boxes().front().text, QString::fromStdString(rules::errorDisplayText("Login failed for user '" + stranger + "'")));
        QVERIFY(windowOpen());
        QCOMPARE(list()->count(), 0);
    }
};

QTEST_MAIN(IntegratedLoginTest)
#include "WindowIntegratedLoginTest.moc"
