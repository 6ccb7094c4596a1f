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

    // Empties the list. A drop-down part still open is closed without a close-up: what it offered is
    // gone.
    void clearEntries();

    int itemHeight() const { return itemHeight_; }
    void setItemHeight(int height) { itemHeight_ = height; }

signals:
    // Sent whenever the drop-down part closes, however it was closed (an entry picked, Esc, a click
    // outside, the program losing the activation), once the choice made there is in place: the
    // toolkit closes the popup before it applies the entry picked there, so the signal is queued
    // behind that.
    void closedUp();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int itemHeight_ = 19;
    bool closingWithoutChoice_ = false;
};
