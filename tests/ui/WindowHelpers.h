#pragma once

#include "ModalAnswerer.h"

#include "ui/Login.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QWindow>

// A control of the year-change window, by its name.
template <class Control = QWidget>
Control* control(const char* name)
{
    auto* found = fr_Login->findChild<Control*>(QString::fromLatin1(name));
    if (!found)
        qFatal("no control %s", name);
    return found;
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
