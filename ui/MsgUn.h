#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class TMsgFM;
}

// The tool's one message box: every prompt and notice of its own is shown here, modally. Created
// once at start-up and reused for every message.
class TMsgFM : public QDialog {
    Q_OBJECT

public:
    explicit TMsgFM(QWidget* parent = nullptr);
    ~TMsgFM() override;

    // Shows the message and waits until the operator confirms it.
    void showMessage(const QString& title, const QString& text);

    // The box has no cancel: Esc and close requests leave it open; only the button closes it.
    void reject() override;

private:
    void BitBtn1Click();

    std::unique_ptr<Ui::TMsgFM> ui;
};

extern TMsgFM* MsgFM;

// Shows a text in the message box (caption: two blanks and the title) and returns once the
// operator has dismissed it.
void ShowMsg(const QString& title, const QString& text);
