#include "ModalAnswerer.h"

#include "ui/Fonts.h"
#include "ui/Guard.h"
#include "ui/MsgUn.h"

#include <QPushButton>
#include <QtTest>

#include <stdexcept>

namespace {

// A window with one handler bound the way every window binds its handlers.
class Emitter : public QObject {
    Q_OBJECT
public:
    explicit Emitter(std::function<void()> body) : body_(std::move(body))
    {
        connect(this, &Emitter::fired, this, ui::guarded(this, &Emitter::handler));
    }
signals:
    void fired(int);
private:
    void handler() { body_(); }
    std::function<void()> body_;
};

} // namespace

class MsgUnTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCoreApplication::setApplicationName(QStringLiteral("Changeyeartoval"));
        ui::registerFontSubstitutes();
        MsgFM = new TMsgFM;
    }
    void cleanupTestCase() { delete MsgFM; }

    void layoutOfTheBox()
    {
        MsgFM->ensurePolished();
        QCOMPARE(MsgFM->size(), QSize(434, 97));
        QCOMPARE(MsgFM->layoutDirection(), Qt::RightToLeft);
        QVERIFY(MsgFM->isModal());
        const Qt::WindowFlags flags = MsgFM->windowFlags();
        QVERIFY(!(flags & Qt::WindowCloseButtonHint));
        QVERIFY(!(flags & Qt::WindowSystemMenuHint));
        QCOMPARE(MsgFM->palette().color(QPalette::Window), QColor(219, 219, 219));

        auto* panel = MsgFM->findChild<QLabel*>(QStringLiteral("Msg"));
        QVERIFY(panel);
        QCOMPARE(panel->geometry(), QRect(6, 7, 423, 46));
        QVERIFY(!panel->wordWrap());
        QCOMPARE(panel->alignment(), Qt::AlignCenter);
        QCOMPARE(panel->focusPolicy(), Qt::NoFocus);
        QCOMPARE(panel->font().pixelSize(), 12);

        auto* button = MsgFM->findChild<QPushButton*>(QStringLiteral("BitBtn1"));
        QVERIFY(button);
        QCOMPARE(button->geometry(), QRect(152, 60, 105, 30));
        QCOMPARE(button->text(), QStringLiteral("تاييد"));
        QCOMPARE(button->font().pixelSize(), 11);
        QVERIFY(!button->icon().isNull());
    }

    void dismissing_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("dismisses");
        QTest::newRow("Enter") << int(Qt::Key_Return) << true;
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << true;
        QTest::newRow("Space") << int(Qt::Key_Space) << true;
        QTest::newRow("Esc") << int(Qt::Key_Escape) << false;
        QTest::newRow("close request") << 0 << false;
    }
    void dismissing()
    {
        QFETCH(int, key);
        QFETCH(bool, dismisses);
        bool dismissed = false;
        ModalAnswerer answerer;
        answerer.setAction([&](QWidget* box) {
            if (key == 0)
                box->close();
            else
                ModalAnswerer::press(box, Qt::Key(key));
            dismissed = !box->isVisible();
            if (!dismissed)
                ModalAnswerer::press(box, Qt::Key_Return);
        });

        ShowMsg(QString(), QStringLiteral("سال جديد را وارد نمائيد"));

        QCOMPARE(answerer.boxes().size(), 1);
        QCOMPARE(answerer.boxes().front().title, QStringLiteral("  "));
        QCOMPARE(answerer.boxes().front().focused, QStringLiteral("BitBtn1"));
        QCOMPARE(dismissed, dismisses);
        QVERIFY(!MsgFM->isVisible());
    }

    void twoMessagesInARow()
    {
        ModalAnswerer answerer;
        ShowMsg(QString(), QStringLiteral("the first message, which is a good deal longer than the second"));
        ShowMsg(QStringLiteral("x"), QStringLiteral("second"));

        QCOMPARE(answerer.boxes().size(), 2);
        QCOMPARE(answerer.boxes().at(0).text,
                 QStringLiteral("the first message, which is a good deal longer than the second"));
        QCOMPARE(answerer.boxes().at(1).text, QStringLiteral("second"));
        QCOMPARE(answerer.boxes().at(1).title, QStringLiteral("  x"));
    }

    void errorBox_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("ends in a letter") << QStringLiteral("'12a' is not a valid integer value")
                                          << QStringLiteral("'12a' is not a valid integer value.");
        QTest::newRow("ends in a full stop") << QStringLiteral("Invalid object name 'SK'.")
                                             << QStringLiteral("Invalid object name 'SK'.");
        QTest::newRow("ends in a bracket") << QStringLiteral("Stream write error (disk full)")
                                           << QStringLiteral("Stream write error (disk full)");
    }
    void errorBox()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        ModalAnswerer answerer;
        Emitter emitter([&] { throw std::runtime_error(message.toStdString()); });

        emit emitter.fired(1);

        QCOMPARE(answerer.boxes().size(), 1);
        const ModalAnswerer::Box& box = answerer.boxes().front();
        QVERIFY(box.isErrorBox);
        QCOMPARE(box.title, QStringLiteral("Changeyeartoval"));
        QCOMPARE(box.text, shown);
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.buttonCount, 1);
        QCOMPARE(box.direction, Qt::LeftToRight);
    }

    void silentAbortShowsNothing()
    {
        ModalAnswerer answerer;
        Emitter emitter([] { throw ui::Abort{}; });
        emit emitter.fired(1);
        QVERIFY(answerer.boxes().isEmpty());
    }

    void validationShowsOnlyItsOwnMessage()
    {
        ModalAnswerer answerer;
        ui::runGuarded([] {
            ShowMsg(QString(), QStringLiteral("own message"));
            throw ui::Abort{};
        });
        QCOMPARE(answerer.boxes().size(), 1);
        QVERIFY(!answerer.boxes().front().isErrorBox);
        QCOMPARE(answerer.boxes().front().text, QStringLiteral("own message"));
    }
};

QTEST_MAIN(MsgUnTest)
#include "MsgUnTest.moc"
