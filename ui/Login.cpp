#include "ui/Login.h"

#include "ui_Login.h"

#include "rules/Messages.h"
#include "rules/Statements.h"
#include "rules/Year.h"
#include "scriptfile/ScriptLocation.h"
#include "ui/Guard.h"
#include "ui/Icons.h"
#include "ui/MsgUn.h"
#include "yearchange/YearChange.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QShowEvent>

#include <string>
#include <variant>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

Tfr_Login* fr_Login = nullptr;

namespace {

void showMessage(std::string_view text)
{
    ShowMsg(QString(), QString::fromUtf8(text));
}


// Blanks and control characters off both ends, as the server may pad the names it lists.
QString trimBlanksAndControls(const QString& text)
{
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && text.at(first).unicode() <= ' ')
        ++first;
    while (last > first && text.at(last - 1).unicode() <= ' ')
        --last;
    return text.mid(first, last - first);
}

bool noShiftCtrlAlt(const QKeyEvent* event)
{
    return (event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) == 0;
}

// The character a key press types into an edit field, or 0 for a key that types none. Ctrl with a
// letter types the control character of that letter (Ctrl+V is 22), as the key filters expect,
// whatever text the platform attaches to the event.
char32_t typedCharacter(const QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Delete:
        return 0;
    default:
        break;
    }
    const auto modifiers = event->modifiers();
    // Windows types DEL for Ctrl+Backspace and Backspace itself otherwise.
    if (event->key() == Qt::Key_Backspace)
        return (modifiers & Qt::ControlModifier) ? char32_t{127} : rules::backspace;
    if ((modifiers & Qt::ControlModifier) && !(modifiers & Qt::AltModifier) && event->key() >= Qt::Key_A
        && event->key() <= Qt::Key_Z)
        return static_cast<char32_t>(event->key() - Qt::Key_A + 1);
    const QList<uint> characters = event->text().toUcs4();
    return characters.isEmpty() ? 0 : characters.front();
}

} // namespace

// System menu with close box and minimise, no maximise. Given at construction, so the form's
// controls are not polished a second time.
Tfr_Login::Tfr_Login(QWidget* parent)
    : QWidget(parent,
              Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                  | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      ui(std::make_unique<Ui::Tfr_Login>())
{
    ui::initIconResources();
    ui->setupUi(this);
    // The form declares the action; its F2 works only once the window holds it.
    addAction(ui->act_server);
    fitLabelsToTheirTexts();

    // Key preview and the leave handlers: the window sees every key and every change of focus of its
    // controls before they do.
    for (QWidget* control : {static_cast<QWidget*>(ui->OkBitBtn), static_cast<QWidget*>(ui->CancelBitBtn),
                             static_cast<QWidget*>(ui->cmb_oldDB), static_cast<QWidget*>(ui->ed_sal),
                             static_cast<QWidget*>(ui->ed_pasvand), static_cast<QWidget*>(ui->ed_server),
                             static_cast<QWidget*>(ui->btn_con_server)})
        control->installEventFilter(this);

    connect(ui->btn_con_server, &QPushButton::clicked, this, ui::guarded(this, &Tfr_Login::btn_con_serverClick));
    connect(ui->act_server, &QAction::triggered, this, ui::guarded(this, &Tfr_Login::btn_con_serverClick));
    connect(ui->cmb_oldDB, &DropDownList::closedUp, this, ui::guarded(this, &Tfr_Login::cmb_oldDBCloseUp));
    connect(ui->ed_sal, &QLineEdit::textChanged, this, ui::guarded(this, &Tfr_Login::ed_salChange));
    connect(ui->ed_pasvand, &QLineEdit::textChanged, this, ui::guarded(this, &Tfr_Login::ed_pasvandChange));
    connect(ui->OkBitBtn, &QPushButton::clicked, this, ui::guarded(this, &Tfr_Login::OkBitBtnClick));
    connect(ui->CancelBitBtn, &QPushButton::clicked, this, ui::guarded(this, &Tfr_Login::CancelBitBtnClick));
}

Tfr_Login::~Tfr_Login() = default;

// Labels size themselves to their texts. The form gives each the place its text takes in the named
// font; where a substitute font or another platform's metrics make the text wider, the label grows
// to the left, where a right-to-left text ends, instead of cutting that end off.
void Tfr_Login::fitLabelsToTheirTexts()
{
    for (QLabel* label : findChildren<QLabel*>()) {
        if (label == ui->lbl_db_name_new)
            continue;
        label->ensurePolished();
        const int needed = label->sizeHint().width();
        if (needed > label->width()) {
            QRect place = label->geometry();
            place.setLeft(place.right() + 1 - needed);
            label->setGeometry(place);
        }
    }
}

bool Tfr_Login::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
        return keyPreview(static_cast<QWidget*>(watched), static_cast<QKeyEvent*>(event));
    case QEvent::FocusIn:
    case QEvent::FocusOut:
        followFocus();
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        // A click gives the control the focus before the control sees it; when a leave check has
        // taken the focus back, the click does nothing more (no list drops down, no button is pressed).
        if (const auto* clicked = static_cast<QWidget*>(watched);
            (clicked->focusPolicy() & Qt::ClickFocus) && clicked != focusWidget())
            return true;
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

// Enter presses the focused button, and anywhere else moves on like Tab without reaching the
// control; Esc is the cancel button's; the year and suffix fields filter what is typed.
bool Tfr_Login::keyPreview(QWidget* control, QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (auto* button = qobject_cast<QPushButton*>(control); button && noShiftCtrlAlt(event))
            button->click();
        else
            focusNextPrevChild(true);
        return true;
    case Qt::Key_Escape:
        if (noShiftCtrlAlt(event) && ui->CancelBitBtn->isEnabled())
            ui->CancelBitBtn->click();
        return true;
    default:
        break;
    }

    if (control != ui->ed_sal && control != ui->ed_pasvand)
        return false;
    char32_t key = typedCharacter(event);
    if (key == 0)
        return false;
    ui::runGuarded([&] {
        if (control == ui->ed_sal)
            ed_salKeyPress(key);
        else
            ed_pasvandKeyPress(key);
    });
    if (key == 0)
        return true;
    // Ctrl+H types a Backspace too, which the field itself does not know.
    if (key == rules::backspace && event->key() != Qt::Key_Backspace) {
        static_cast<QLineEdit*>(control)->backspace();
        return true;
    }
    return false;
}

// The one place where leaving a control is noticed. The window's focus widget is what counts, not
// the reason of a focus event: it changes with keys, the mouse and a handler's setFocus alike, and it
// stays put while the window is inactive behind a box or the focus is in a drop-down part. A focus
// set while the window is inactive is seen when the window gets it back. A leave handler that takes
// the focus back leaves the control it was heading for unentered.
void Tfr_Login::followFocus()
{
    QWidget* now = focusWidget();
    if (leaving || now == activeControl || !isControl(now))
        return;
    QWidget* left = activeControl;
    if (left) {
        leaving = true;
        runLeaveHandler(left);
        leaving = false;
        now = focusWidget();
    }
    if (isControl(now))
        activeControl = now;
}

void Tfr_Login::runLeaveHandler(QWidget* control)
{
    if (control == ui->cmb_oldDB)
        ui::runGuarded([this] { cmb_oldDBCloseUp(); });
    else if (control == ui->ed_sal)
        ui::runGuarded([this] { ed_salExit(); });
    else if (control == ui->ed_pasvand)
        ui::runGuarded([this] { ed_pasvandExit(); });
}

bool Tfr_Login::isControl(const QWidget* widget) const
{
    return widget && widget->window() == this && widget->focusPolicy() != Qt::NoFocus;
}

void Tfr_Login::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Only the show of the window itself, not its return from the taskbar.
    if (event->spontaneous())
        return;
    if (const QScreen* desktop = screen())
        move(desktop->availableGeometry().center() - rect().center());
#ifndef Q_OS_WIN
    // A window manager gives a new window the keyboard focus; on an X server without one nobody
    // does, the toolkit sends no focus events to an inactive window, and the list's choice, which
    // registers when the list loses the focus, would never register. Windows activates it itself.
    activateWindow();
#endif
#ifdef Q_OS_WIN
    // The toolkit shows an empty title as the program's name on Windows; the caption stays empty.
    // Only the Windows platform's windows are the system's: another platform's window id (the
    // offscreen one's, in the tests) is a number of its own that may be another program's window.
    if (QGuiApplication::platformName() == QLatin1String("windows"))
        SetWindowTextW(reinterpret_cast<HWND>(winId()), L"");
#endif
    ui::runGuarded([this] { FormShow(); });
}

void Tfr_Login::closeEvent(QCloseEvent* event)
{
    ui::runGuarded([this] { FormClose(); });
    event->accept();
}

void Tfr_Login::FormShow()
{
    btn_con_serverClick();
}

void Tfr_Login::FormClose()
{
    qry_all.close();
    qry_runtime.close();
}

void Tfr_Login::btn_con_serverClick()
{
    const QString serverName = ui->ed_server->text();
    if (serverName.isEmpty()) {
        showMessage(rules::messages::enterServerName);
        ui->ed_server->setFocus();
        return;
    }

    // The working connection leaves the chosen database here, so the old list and the confirm
    // button no longer apply until a database is chosen again.
    ui->OkBitBtn->setEnabled(false);
    ui->cmb_oldDB->clearEntries();
    con_b.close();
    con_b.setConnectionString(rules::serverConnectionString(serverName.toStdString()));
    con_b.open();

    qry_runtime.close();
    qry_runtime.clearText();
    qry_runtime.addLine(rules::listingQuery());
    qry_runtime.open();
    while (!qry_runtime.eof()) {
        ui->cmb_oldDB->addItem(trimBlanksAndControls(QString::fromStdString(qry_runtime.field("name"))));
        qry_runtime.next();
    }
    // Nothing is chosen until the operator picks an entry.
    ui->cmb_oldDB->setCurrentIndex(-1);

    ui->cmb_oldDB->setEnabled(true);
    ui->cmb_oldDB->setFocus();
}

void Tfr_Login::cmb_oldDBCloseUp()
{
    const QString databaseName = ui->cmb_oldDB->currentText();
    if (databaseName.isEmpty()) {
        showMessage(rules::messages::chooseDatabase);
        // An empty list (a failed or empty listing) holds nothing to choose: the focus goes on, so
        // the operator can reach the server field and F2.
        if (ui->cmb_oldDB->count() > 0)
            ui->cmb_oldDB->setFocus();
        return;
    }

    con_b.close();
    con_b.setConnectionString(
        rules::databaseConnectionString(databaseName.toStdString(), ui->ed_server->text().toStdString()));
    con_b.open();
    ui->OkBitBtn->setEnabled(true);
}

void Tfr_Login::ed_salKeyPress(char32_t& key)
{
    if (!rules::yearAcceptsChar(key))
        key = 0;
}

void Tfr_Login::ed_salChange()
{
    showNewDatabaseName();
}

// A year that is missing or out of range keeps the focus in the field.
void Tfr_Login::ed_salExit()
{
    if (const auto refusal = rules::yearRefusal(ui->ed_sal->text().toStdString())) {
        showMessage(*refusal);
        ui->ed_sal->setFocus();
        throw ui::Abort{};
    }
    showNewDatabaseName();
}

void Tfr_Login::ed_pasvandKeyPress(char32_t& key)
{
    if (!rules::suffixAcceptsChar(key))
        key = 0;
}

void Tfr_Login::ed_pasvandChange()
{
    showNewDatabaseName();
}

void Tfr_Login::ed_pasvandExit()
{
    showNewDatabaseName();
}

void Tfr_Login::OkBitBtnClick()
{
    const yearchange::Request request{
        ui->cmb_oldDB->currentText().toStdString(), ui->ed_sal->text().toStdString(),
        ui->ed_pasvand->text().toStdString(), ui->ed_server->text().toStdString(),
        // Where the companion reads it (beside the executable, in the user's state folder when a
        // system-wide install cannot be written, or where CHANGEYEAR_SCRIPT_DIR says); the state
        // folder is made when missing.
        scriptfile::scriptPath(), scriptfile::scriptInStateFolder()};
    qry_runtime.close();
    const yearchange::Outcome outcome =
        yearchange::run(request, {con_b, qry_all, ADOConnection1, ADOQuery1}, [this](yearchange::Moment moment) {
            if (moment != yearchange::Moment::ChangesBegin)
                return;
            showWaiting(true);
            // Drawn now, so the wait label is seen while the statements run.
            repaint();
        });

    if (const auto* refusal = std::get_if<yearchange::Refused>(&outcome)) {
        showMessage(refusal->message);
        fieldOf(refusal->field)->setFocus();
        throw ui::Abort{};
    }
    if (const auto* failure = std::get_if<yearchange::Failed>(&outcome)) {
        // No script stands, so the window is given back as it was: running the change again is safe.
        showWaiting(false);
        ui::showErrorBox(failure->message);
        return;
    }

    showMessage(rules::messages::closingMessage(scriptfile::scriptFolderOutsideProgram()));
    close();
    showWaiting(false);
}

QWidget* Tfr_Login::fieldOf(yearchange::Field field) const
{
    switch (field) {
    case yearchange::Field::Database:
        return ui->cmb_oldDB;
    case yearchange::Field::Year:
        return ui->ed_sal;
    case yearchange::Field::Suffix:
        break;
    }
    return ui->ed_pasvand;
}

void Tfr_Login::CancelBitBtnClick()
{
    close();
}

void Tfr_Login::showNewDatabaseName()
{
    ui->lbl_db_name_new->setText(QString::fromStdString(
        rules::newDatabaseName(ui->ed_sal->text().toStdString(), ui->ed_pasvand->text().toStdString())));
    // The label fits its text and grows from its left edge.
    ui->lbl_db_name_new->adjustSize();
}

void Tfr_Login::showWaiting(bool waiting)
{
    ui->Label7->setVisible(waiting);
    ui->OkBitBtn->setEnabled(!waiting);
    ui->CancelBitBtn->setEnabled(!waiting);
}
