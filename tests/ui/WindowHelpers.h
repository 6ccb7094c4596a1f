#pragma once

#include "ModalAnswerer.h"

#include "ui/Fonts.h"
#include "ui/Login.h"
#include "ui/MsgUn.h"
#include "rules/Messages.h"

#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <string>

// What a window test program sets up once, in initTestCase: the tool's own program name (it names
// the state folder), windows that do not end the program as they close, the font substitutes and
// the tool's message box.
inline void startWindowProgram()
{
    QCoreApplication::setApplicationName(QStringLiteral("Changeyeartoval"));
    QApplication::setQuitOnLastWindowClosed(false);
    ui::registerFontSubstitutes();
    MsgFM = new TMsgFM;
}

// For cleanupTestCase.
inline void endWindowProgram()
{
    delete MsgFM;
    MsgFM = nullptr;
}

// The environment of one window test case, made in init and dropped in cleanup after the window
// has closed: CHANGEYEAR_ODBC for the window's connections, and a fresh, empty folder for the
// rename script named by CHANGEYEAR_SCRIPT_DIR.
class WindowEnvironment {
public:
    explicit WindowEnvironment(const std::string& odbcSetting)
    {
        qputenv("CHANGEYEAR_ODBC", QByteArray::fromStdString(odbcSetting));
        qputenv("CHANGEYEAR_SCRIPT_DIR", scriptDir_.path().toUtf8());
    }

    QString pathInScriptFolder(const QString& name) const { return scriptDir_.filePath(name); }

    // The closing message, which names the script's folder on Linux since it is not the program's.
    QString closingMessage() const
    {
#ifdef _WIN32
        return QString::fromUtf8(rules::messages::runBatchFile);
#else
        return QString::fromUtf8(rules::messages::runShellScript) + QStringLiteral("\nUpdateToval.sql: ")
            + QDir::toNativeSeparators(scriptDir_.path());
#endif
    }

private:
    QTemporaryDir scriptDir_;
};

// A control of the year-change window, by its name.
template <class Control = QWidget>
Control* control(const char* name)
{
    auto* found = fr_Login->findChild<Control*>(QString::fromLatin1(name));
    if (!found)
        qFatal("no control %s", name);
    return found;
}

// The names a drop-down list offers, in its order.
inline QStringList entries(const QComboBox* list)
{
    QStringList names;
    for (int i = 0; i < list->count(); ++i)
        names << list->itemText(i);
    return names;
}

inline QString focusedName()
{
    QWidget* focused = fr_Login->focusWidget();
    return focused ? focused->objectName() : QString();
}

// Types each character as a key press that carries it, as the keyboard would.
inline void typeText(QWidget* field, const QString& text)
{
    for (const QChar c : text) {
        const Qt::Key key = c.unicode() < 128 && c.isLetterOrNumber() ? Qt::Key(c.toUpper().unicode()) : Qt::Key_unknown;
        QTest::sendKeyEvent(QTest::Click, field, key, QString(c), c.isUpper() ? Qt::ShiftModifier : Qt::NoModifier);
    }
}

// Shows a new year-change window (its show event connects at once) and waits until it is active,
// so that focus and key presses behave as for the operator.
inline void showWindow()
{
    fr_Login = new Tfr_Login;
    fr_Login->show();
    if (!QTest::qWaitForWindowActive(fr_Login))
        qWarning("the window did not become active");
}

inline void closeWindow()
{
    delete fr_Login;
    fr_Login = nullptr;
}

// Whether the window is still open, i.e. the program still running.
inline bool windowOpen()
{
    return fr_Login->isVisible();
}

// The operator's keys for a year change: the first database of the list, the year, the suffix,
// then Tab to the confirm button and Enter. Returns false when the confirm button was not reached.
inline bool changeYearByKeyboard(const QString& year, const QString& suffix)
{
    QWidget* list = control("cmb_oldDB");
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Return);
    typeText(control("ed_sal"), year);
    QTest::keyClick(control("ed_sal"), Qt::Key_Return);
    typeText(control("ed_pasvand"), suffix);
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(fr_Login->focusWidget(), Qt::Key_Tab);
    if (focusedName() != QStringLiteral("OkBitBtn"))
        return false;
    QTest::keyClick(control("OkBitBtn"), Qt::Key_Return);
    return true;
}
