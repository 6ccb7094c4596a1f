// The year-change window without a reachable server: layout, keyboard, the year and suffix fields.

#include "WindowHelpers.h"

#include "rules/Messages.h"

#include <QAbstractItemView>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QtTest>

class LoginTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        startWindowProgram();
        // Nothing listens on port 1 of loopback: every connect fails at once. The server is named,
        // or "." of the server field would reach the driver as a host name to look up.
        qputenv("CHANGEYEAR_ODBC", "Driver=FreeTDS;Server=127.0.0.1;Port=1;UID=nobody;PWD=none;TDS_Version=7.4");
    }
    void cleanupTestCase() { endWindowProgram(); }
    void cleanup() { closeWindow(); }

    void layout_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("place");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("family");
        QTest::addColumn<int>("pixelSize");
        QTest::addColumn<bool>("bold");
        auto row = [](const char* name, QRect place, const QString& caption, const char* family, int size, bool bold) {
            QTest::newRow(name) << QString::fromLatin1(name) << place << caption << QString::fromLatin1(family)
                                << size << bold;
        };
        row("Panel1", QRect(7, 5, 422, 52), QString(), "Tahoma", 11, false);
        row("Label4", QRect(345, 13, 67, 23), QStringLiteral("بانک اطلاعاتي :"), "B Homa", 13, false);
        row("cmb_oldDB", QRect(8, 11, 329, 27), QString(), "Arial", 16, true);
        row("Bevel1", QRect(7, 63, 422, 130), QString(), "Tahoma", 11, false);
        row("Label1", QRect(34, 72, 197, 23), QStringLiteral("سال بايد عدد و مابين 1391 تا 1500 باشد ."), "B Titr", 13, true);
        row("Label2", QRect(368, 74, 51, 23), QStringLiteral("سال جديد :"), "B Homa", 13, false);
        row("ed_sal", QRect(236, 73, 115, 27), QString(), "Arial", 16, true);
        row("Label5", QRect(313, 114, 106, 23), QStringLiteral("پسوند سال مالي جديد :"), "B Homa", 13, false);
        row("ed_pasvand", QRect(12, 113, 291, 27), QString(), "Arial", 16, true);
        row("Label6", QRect(295, 154, 124, 23), QStringLiteral("نام بانک اطلاعاتي جديد : "), "B Titr", 13, true);
        row("OkBitBtn", QRect(317, 203, 109, 30), QStringLiteral(" تاييد"), "Tahoma", 11, false);
        row("Label7", QRect(198, 206, 94, 23), QStringLiteral("لطفا صبر نمائيد ....."), "B Titr", 13, true);
        row("CancelBitBtn", QRect(8, 203, 109, 30), QStringLiteral("انصراف"), "Tahoma", 11, false);
        row("Label3", QRect(373, 308, 43, 23), QStringLiteral("نام سرور :"), "B Homa", 13, false);
        row("ed_server", QRect(144, 305, 219, 31), QStringLiteral("."), "B Titr", 13, true);
        row("btn_con_server", QRect(16, 303, 121, 32), QStringLiteral("اتصال F2"), "Tahoma", 11, false);
    }
    void layout()
    {
        QFETCH(QString, name);
        QFETCH(QRect, place);
        QFETCH(QString, caption);
        QFETCH(QString, family);
        QFETCH(int, pixelSize);
        QFETCH(bool, bold);

        fr_Login = new Tfr_Login;
        fr_Login->ensurePolished();
        auto* item = control(name.toLatin1().constData());
        item->ensurePolished();
        if (auto* label = qobject_cast<QLabel*>(item)) {
            QCOMPARE(label->text(), caption);
            // A label holds its whole text: where the font at hand draws it wider than the form's
            // place, it grows to the left, where the right-to-left text ends.
            const QRect at = label->geometry();
            QCOMPARE(QRect(QPoint(place.left(), at.top()), at.bottomRight()), place);
            QVERIFY(at.left() <= place.left());
            QVERIFY(at.width() >= label->sizeHint().width());
        } else {
            QCOMPARE(item->geometry(), place);
            if (auto* button = qobject_cast<QPushButton*>(item))
                QCOMPARE(button->text(), caption);
            else if (auto* field = qobject_cast<QLineEdit*>(item))
                QCOMPARE(field->text(), caption);
        }
        if (!qobject_cast<QFrame*>(item) || qobject_cast<QLabel*>(item)) {
            QCOMPARE(item->font().family(), family);
            QCOMPARE(item->font().pixelSize(), pixelSize);
            QCOMPARE(item->font().bold(), bold);
        }
    }

    // The drop-down part shows its items 19 pixels high.
    void dropDownItems()
    {
        ModalAnswerer answerer;  // no server here: the first connect's error box is answered
        showWindow();
        QTRY_COMPARE(answerer.boxes().size(), 1);
        auto* list = control<QComboBox>("cmb_oldDB");
        list->addItems({QStringLiteral("Toval1404"), QStringLiteral("toval_branch1404")});
        list->setEnabled(true);
        list->showPopup();
        QTRY_VERIFY(list->view()->isVisible());
        QCOMPARE(list->view()->visualRect(list->model()->index(1, 0)).height(), 19);
        list->hidePopup();
    }

    void stateAtStart()
    {
        fr_Login = new Tfr_Login;
        QCOMPARE(fr_Login->size(), QSize(431, 240));
        QCOMPARE(fr_Login->minimumSize(), fr_Login->maximumSize());
        QVERIFY(!(fr_Login->windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(fr_Login->windowFlags() & Qt::WindowMinimizeButtonHint);
        QVERIFY(fr_Login->windowFlags() & Qt::WindowCloseButtonHint);
        QVERIFY(fr_Login->windowTitle().isEmpty());
        QCOMPARE(fr_Login->layoutDirection(), Qt::RightToLeft);
        QVERIFY(!control("cmb_oldDB")->isEnabled());
        QCOMPARE(control<QComboBox>("cmb_oldDB")->count(), 0);
        QVERIFY(!control("OkBitBtn")->isEnabled());
        QVERIFY(control<QLabel>("Label7")->isHidden());
        QCOMPARE(control<QLabel>("lbl_db_name_new")->text(), QStringLiteral("Toval"));
        for (const char* button : {"OkBitBtn", "CancelBitBtn", "btn_con_server"})
            QVERIFY(!control<QPushButton>(button)->icon().isNull());
    }

    // The error box comes before the window is drawn; the window then shows, usable, with the
    // focus on the first control that can take it, so Enter ends the program.
    void startWithTheServerDown()
    {
        bool windowDrawnBeforeBox = true;
        ModalAnswerer answerer;
        answerer.setAction([&](QWidget* box) {
            windowDrawnBeforeBox = fr_Login->windowHandle() && fr_Login->windowHandle()->isVisible();
            ModalAnswerer::press(box, Qt::Key_Return);
        });
        showWindow();

        QCOMPARE(answerer.boxes().size(), 1);
        QVERIFY(answerer.boxes().front().isErrorBox);
        QCOMPARE(answerer.boxes().front().title, QStringLiteral("Changeyeartoval"));
        QVERIFY(!windowDrawnBeforeBox);
        QVERIFY(windowOpen());
        QVERIFY(!control("cmb_oldDB")->isEnabled());
        QCOMPARE(focusedName(), QStringLiteral("CancelBitBtn"));

        QTest::keyClick(control("CancelBitBtn"), Qt::Key_Return);
        QVERIFY(!windowOpen());
    }

    // Enter moves on like Tab, wrapping, skipping disabled controls, and never reaches an edit field;
    // only a plain Enter presses a button.
    void enterAndTabMoveOn_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("to");
        QTest::newRow("Enter in the year") << "ed_sal" << int(Qt::Key_Return) << 0 << "ed_pasvand";
        QTest::newRow("keypad Enter in the year") << "ed_sal" << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << "ed_pasvand";
        QTest::newRow("Enter in the suffix") << "ed_pasvand" << int(Qt::Key_Return) << 0 << "ed_server";
        QTest::newRow("Enter in the server name") << "ed_server" << int(Qt::Key_Return) << 0 << "btn_con_server";
        QTest::newRow("Shift+Enter on the last wraps") << "btn_con_server" << int(Qt::Key_Return) << int(Qt::ShiftModifier) << "CancelBitBtn";
        QTest::newRow("Ctrl+Enter on cancel skips the disabled") << "CancelBitBtn" << int(Qt::Key_Return) << int(Qt::ControlModifier) << "ed_sal";
        QTest::newRow("Alt+Enter in the year") << "ed_sal" << int(Qt::Key_Return) << int(Qt::AltModifier) << "ed_pasvand";
        QTest::newRow("Tab from the suffix reaches the unseen server field") << "ed_pasvand" << int(Qt::Key_Tab) << 0 << "ed_server";
        QTest::newRow("Tab from the server field") << "ed_server" << int(Qt::Key_Tab) << 0 << "btn_con_server";
    }
    void enterAndTabMoveOn()
    {
        QFETCH(QString, from);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, to);
        ModalAnswerer answerer;
        showWindow();
        control<QLineEdit>("ed_sal")->setText(QStringLiteral("1391"));
        answerer.clear();

        QWidget* start = control(from.toLatin1().constData());
        start->setFocus();
        QCOMPARE(focusedName(), from);
        QTest::keyClick(start, Qt::Key(key), Qt::KeyboardModifiers(modifiers));

        QCOMPARE(focusedName(), to);
        QVERIFY(answerer.boxes().isEmpty());
        QVERIFY(windowOpen());
        QCOMPARE(control<QLineEdit>("ed_sal")->text(), QStringLiteral("1391"));
        QCOMPARE(control<QLineEdit>("ed_pasvand")->text(), QString());
    }

    void escEndsTheProgram_data()
    {
        QTest::addColumn<QString>("from");
        QTest::newRow("in the suffix") << "ed_pasvand";
        QTest::newRow("on the connect button") << "btn_con_server";
    }
    void escEndsTheProgram()
    {
        QFETCH(QString, from);
        ModalAnswerer answerer;
        showWindow();
        QWidget* start = control(from.toLatin1().constData());
        start->setFocus();
        QTest::keyClick(start, Qt::Key_Shift);
        QTest::keyClick(start, Qt::Key_Escape, Qt::ShiftModifier);
        QVERIFY(windowOpen());
        QTest::keyClick(start, Qt::Key_Escape);
        QVERIFY(!windowOpen());
    }

    void closeBoxEndsTheProgram()
    {
        ModalAnswerer answerer;
        showWindow();
        QVERIFY(fr_Login->close());
        QVERIFY(!windowOpen());
    }

    void keyFilters_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("expected");
        QTest::newRow("year: digits only") << "ed_sal" << "1a3 9-1" << "1391";
        QTest::newRow("year: Persian digits refused") << "ed_sal" << QStringLiteral("۱۳۹۱") << "";
        QTest::newRow("suffix: small letters and digits") << "ed_pasvand" << "a7z0" << "a7z0";
        QTest::newRow("suffix: capitals, blanks, hyphens refused") << "ed_pasvand" << "aB c-d" << "acd";
        QTest::newRow("suffix: Persian letters refused") << "ed_pasvand" << QStringLiteral("bپب") << "b";
    }
    void keyFilters()
    {
        QFETCH(QString, field);
        QFETCH(QString, typed);
        QFETCH(QString, expected);
        fr_Login = new Tfr_Login;
        auto* edit = control<QLineEdit>(field.toLatin1().constData());
        typeText(edit, typed);
        QCOMPARE(edit->text(), expected);
    }

    // Backspace is typed too; the clipboard and undo shortcuts are control characters and do nothing.
    void controlCharacters_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("expected");
        QTest::newRow("year: Backspace") << "ed_sal" << int(Qt::Key_Backspace) << 0 << "139";
        QTest::newRow("year: Ctrl+V") << "ed_sal" << int(Qt::Key_V) << int(Qt::ControlModifier) << "1391";
        QTest::newRow("year: Ctrl+X") << "ed_sal" << int(Qt::Key_X) << int(Qt::ControlModifier) << "1391";
        QTest::newRow("year: Ctrl+Z") << "ed_sal" << int(Qt::Key_Z) << int(Qt::ControlModifier) << "1391";
        QTest::newRow("suffix: Backspace") << "ed_pasvand" << int(Qt::Key_Backspace) << 0 << "139";
        QTest::newRow("suffix: Ctrl+V") << "ed_pasvand" << int(Qt::Key_V) << int(Qt::ControlModifier) << "1391";
        // As Windows types them: Ctrl+H is a Backspace, Ctrl+Backspace the character 127.
        QTest::newRow("year: Ctrl+H") << "ed_sal" << int(Qt::Key_H) << int(Qt::ControlModifier) << "139";
        QTest::newRow("year: Ctrl+Backspace") << "ed_sal" << int(Qt::Key_Backspace) << int(Qt::ControlModifier) << "1391";
        QTest::newRow("suffix: Ctrl+H") << "ed_pasvand" << int(Qt::Key_H) << int(Qt::ControlModifier) << "139";
        QTest::newRow("suffix: Ctrl+Backspace") << "ed_pasvand" << int(Qt::Key_Backspace) << int(Qt::ControlModifier) << "1391";
        QTest::newRow("suffix: Shift+Insert still pastes") << "ed_pasvand" << int(Qt::Key_Insert) << int(Qt::ShiftModifier) << "139112";
    }
    void controlCharacters()
    {
        QFETCH(QString, field);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, expected);
        fr_Login = new Tfr_Login;
        auto* edit = control<QLineEdit>(field.toLatin1().constData());
        edit->setText(QStringLiteral("1391"));
        QGuiApplication::clipboard()->setText(QStringLiteral("12"));
        QTest::keyClick(edit, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(edit->text(), expected);
    }

    // The label follows every change of either field, before any check, pasted text included; it
    // keeps its left edge and grows to the right.
    void newNameFollowsTheFields_data()
    {
        QTest::addColumn<QString>("typedYear");
        QTest::addColumn<QString>("typedSuffix");
        QTest::addColumn<QString>("pastedSuffix");
        QTest::addColumn<QString>("name");
        QTest::newRow("year and suffix") << "1391" << "b" << "" << "Toval1391b";
        QTest::newRow("year alone") << "1391" << "" << "" << "Toval1391";
        QTest::newRow("suffix alone") << "" << "b" << "" << "Tovalb";
        QTest::newRow("year out of range") << "1390" << "" << "" << "Toval1390";
        QTest::newRow("leading zero") << "01391" << "" << "" << "Toval01391";
        QTest::newRow("pasted suffix unfiltered") << "1391" << "" << "a-B c" << "Toval1391a-B c";
    }
    void newNameFollowsTheFields()
    {
        QFETCH(QString, typedYear);
        QFETCH(QString, typedSuffix);
        QFETCH(QString, pastedSuffix);
        QFETCH(QString, name);
        fr_Login = new Tfr_Login;
        auto* label = control<QLabel>("lbl_db_name_new");
        const int startWidth = label->width();
        typeText(control("ed_sal"), typedYear);
        typeText(control("ed_pasvand"), typedSuffix);
        control<QLineEdit>("ed_pasvand")->insert(pastedSuffix);
        QCOMPARE(label->text(), name);
        QCOMPARE(label->x(), 16);
        QVERIFY(label->width() > startWidth);
    }

    void clearingTheSuffixUpdatesTheName()
    {
        fr_Login = new Tfr_Login;
        typeText(control("ed_sal"), QStringLiteral("1391"));
        typeText(control("ed_pasvand"), QStringLiteral("b"));
        QTest::keyClick(control("ed_pasvand"), Qt::Key_Backspace);
        QCOMPARE(control<QLabel>("lbl_db_name_new")->text(), QStringLiteral("Toval1391"));
    }

    // Leaving the year field judges the year: a missing or out-of-range year is asked for once and
    // keeps the focus; a text that is no integer is an error, after which the focus goes on.
    void leaveCheckOfTheYear_data()
    {
        QTest::addColumn<QString>("year");
        QTest::addColumn<bool>("isErrorBox");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("focusAfter");
        QTest::newRow("empty") << "" << false << QString::fromUtf8(rules::messages::enterNewYear) << "ed_sal";
        QTest::newRow("1390") << "1390" << false << QString::fromUtf8(rules::messages::yearOutOfRange) << "ed_sal";
        QTest::newRow("1501") << "1501" << false << QString::fromUtf8(rules::messages::yearOutOfRange) << "ed_sal";
        QTest::newRow("pasted $FFFFFFFF") << "$FFFFFFFF" << false << QString::fromUtf8(rules::messages::yearOutOfRange) << "ed_sal";
        QTest::newRow("1391") << "1391" << false << "" << "ed_pasvand";
        QTest::newRow("1500") << "1500" << false << "" << "ed_pasvand";
        QTest::newRow("01391") << "01391" << false << "" << "ed_pasvand";
        QTest::newRow("pasted $56F") << "$56F" << false << "" << "ed_pasvand";
        QTest::newRow("pasted 12a") << "12a" << true << "'12a' is not a valid integer value." << "ed_pasvand";
        QTest::newRow("too large") << "99999999999" << true << "'99999999999' is not a valid integer value." << "ed_pasvand";
    }
    void leaveCheckOfTheYear()
    {
        QFETCH(QString, year);
        QFETCH(bool, isErrorBox);
        QFETCH(QString, message);
        QFETCH(QString, focusAfter);
        ModalAnswerer answerer;
        showWindow();
        auto* yearField = control<QLineEdit>("ed_sal");
        yearField->setFocus();
        yearField->setText(year);
        control<QLineEdit>("ed_pasvand")->setText(QStringLiteral("b"));
        answerer.clear();

        QTest::keyClick(yearField, Qt::Key_Tab);

        if (message.isEmpty()) {
            QVERIFY(answerer.boxes().isEmpty());
        } else {
            QCOMPARE(answerer.boxes().size(), 1);
            QCOMPARE(answerer.boxes().front().isErrorBox, isErrorBox);
            QCOMPARE(answerer.boxes().front().text, message);
        }
        QCOMPARE(focusedName(), focusAfter);
        QCOMPARE(control<QLabel>("lbl_db_name_new")->text(), QStringLiteral("Toval") + year + QStringLiteral("b"));
    }
};

QTEST_MAIN(LoginTest)
#include "LoginTest.moc"
