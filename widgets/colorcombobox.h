#pragma once

#include <QComboBox>
#include <QPalette>

class PlainTextEdit;

// A row's channel selector. An overlay over the line edit shows the current text on up to two
// lines and carries the traffic or EW tint; the wheel never changes the selection.
class ColorComboBox : public QComboBox
{
    Q_OBJECT

public:
    explicit ColorComboBox(QWidget* parent = nullptr);

    // The normal palette with that Base colour (Active and Inactive groups), kept for the slots.
    void setTrafficColor(const QColor& colour);
    void setEwColor(const QColor& colour);
    // Stored palettes, enabled state, current index and the box's palette change places; the
    // overlays keep theirs.
    void swap(ColorComboBox& other);

    // The overlay, for the panels' tests.
    PlainTextEdit* overlay() const { return m_overlay; }

public slots:
    // The palettes go on the overlay, never on the box.
    void restoreColor();
    void setTrafficColor();
    void setEwColor();

protected slots:
    void onEditTextChanged(QString text);

protected:
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QPalette m_normalPalette;
    QPalette m_trafficPalette;
    QPalette m_ewPalette;
    PlainTextEdit* m_overlay;
};
