#include "ui/Guard.h"

#include "rules/ErrorText.h"
#include "ui/ModalBox.h"

#include <QCoreApplication>
#include <QMessageBox>

namespace ui {

void showErrorBox(const std::exception& error)
{
    QMessageBox box(QMessageBox::Critical, QCoreApplication::applicationName(),
                    QString::fromStdString(rules::errorDisplayText(error.what())), QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.setLayoutDirection(Qt::LeftToRight);
    runModal(box);
}

void runGuarded(const std::function<void()>& handler)
{
    try {
        handler();
    } catch (const Abort&) {
        // The validation has shown its own message already.
    } catch (const std::exception& error) {
        showErrorBox(error);
    }
}

} // namespace ui
