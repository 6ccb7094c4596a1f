#pragma once

#include <QComboBox>

// A choose-only drop-down list that tells when its drop-down part closes up, with or without a new
// choice (the toolkit's combo box has no such signal).
class DropDownList : public QComboBox {
    Q_OBJECT

public:
    using QComboBox::QComboBox;

    void hidePopup() override;

signals:
    // Sent once the choice made in the drop-down part is in place: the toolkit closes the popup
    // before it applies the entry picked there, so the signal is queued behind that.
    void closedUp();
};
