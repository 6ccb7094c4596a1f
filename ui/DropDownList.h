#pragma once

#include <QComboBox>

// A choose-only drop-down list that tells when its drop-down part closes up, with or without a new
// choice (the toolkit's combo box has no such signal), and whose drop-down part shows its items at a
// fixed height.
class DropDownList : public QComboBox {
    Q_OBJECT
    Q_PROPERTY(int itemHeight READ itemHeight WRITE setItemHeight)

public:
    explicit DropDownList(QWidget* parent = nullptr);

    void hidePopup() override;
    // Empties the list. A drop-down part still open is closed without a close-up: what it offered is
    // gone.
    void clearEntries();

    int itemHeight() const { return itemHeight_; }
    void setItemHeight(int height) { itemHeight_ = height; }

signals:
    // Sent once the choice made in the drop-down part is in place: the toolkit closes the popup
    // before it applies the entry picked there, so the signal is queued behind that.
    void closedUp();

private:
    int itemHeight_ = 19;
    bool closingWithoutChoice_ = false;
};
