#include "ui/Guard.h"

#include "rules/ErrorText.h"
#include "ui/ModalBox.h"

#include <QCoreApplication>
#include <QMessageBox>

#include <exception>

namespace ui {

void showErrorBox(std::string_view message)
{
    QMessageBox box(QMessageBox::Critical, QCoreApplication::applicationName(),
                    QString::fromStdString(rules::errorDisplayText(message)), QMessageBox::Ok);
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
        showErrorBox(error.what());
    }
}

} // namespace ui
