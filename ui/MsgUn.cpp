#include "ui/MsgUn.h"

#include "ui_MsgUn.h"

#include "ui/Guard.h"
#include "ui/Icons.h"
#include "ui/ModalBox.h"

TMsgFM* MsgFM = nullptr;

// A title bar with nothing on it: no system menu, no close box. Given at construction, so the
// form's controls are not polished a second time.
TMsgFM::TMsgFM(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      ui(std::make_unique<Ui::TMsgFM>())
{
    ui::initIconResources();
    ui->setupUi(this);
    // The panel keeps the button-face colour against the grey of the box.
    ui->Msg->setBackgroundRole(QPalette::Button);

    connect(ui->BitBtn1, &QPushButton::clicked, this, ui::guarded(this, &TMsgFM::BitBtn1Click));
}

TMsgFM::~TMsgFM() = default;

void TMsgFM::showMessage(const QString& title, const QString& text)
{
    setWindowTitle(QStringLiteral("  ") + title);
    ui->Msg->setText(text);
    ui->BitBtn1->setFocus();
    ui::runModal(*this);
}

void TMsgFM::reject()
{
}

void TMsgFM::BitBtn1Click()
{
    accept();
}

void ShowMsg(const QString& title, const QString& text)
{
    MsgFM->showMessage(title, text);
}
