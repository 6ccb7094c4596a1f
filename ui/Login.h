#pragma once

#include "db/Connection.h"
#include "db/Query.h"
#include "yearchange/YearChange.h"

#include <QWidget>
#include <memory>

namespace Ui {
class Tfr_Login;
}

// The year-change window, the tool's main window: choose a database of the product, type the new
// year and a suffix, and confirm to reset the dates and write the rename script.
class Tfr_Login : public QWidget {
    Q_OBJECT

public:
    explicit Tfr_Login(QWidget* parent = nullptr);
    ~Tfr_Login() override;

    // The working connection: on master after a listing, on the chosen database after a choice.
    const db::Connection& workingConnection() const { return con_b; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void FormShow();
    void FormClose();
    void btn_con_serverClick();
    void cmb_oldDBCloseUp();
    void ed_salKeyPress(char32_t& key);
    void ed_salChange();
    void ed_salExit();
    void ed_pasvandKeyPress(char32_t& key);
    void ed_pasvandChange();
    void ed_pasvandExit();
    void OkBitBtnClick();
    void CancelBitBtnClick();

    void fitLabelsToTheirTexts();
    bool keyPreview(QWidget* control, QKeyEvent* event);
    void followFocus();
    void runLeaveHandler(QWidget* control);
    bool isControl(const QWidget* widget) const;
    void showNewDatabaseName();
    void showWaiting(bool waiting);
    QWidget* fieldOf(yearchange::Field field) const;

    std::unique_ptr<Ui::Tfr_Login> ui;
    // The control that holds the focus as far as the leave handlers are concerned: the window's focus
    // widget as last seen. Whenever the window's focus widget turns out to be another control, however
    // it got there, the leave handler of this one runs.
    QWidget* activeControl = nullptr;
    bool leaving = false;

    db::Connection con_b;
    db::Connection ADOConnection1;
    db::Query qry_runtime{&con_b};
    db::Query qry_all{&con_b};
    db::Query ADOQuery1;
};

extern Tfr_Login* fr_Login;
