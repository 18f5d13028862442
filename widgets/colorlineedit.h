#pragma once

#include <QLineEdit>
#include <QPalette>

// A line edit whose background blinks with the shared BlinkTimer (the intercom panel's caller
// field).
class ColorLineEdit : public QLineEdit
{
    Q_OBJECT

public:
    explicit ColorLineEdit(QWidget* parent = nullptr);

    // The normal palette with that Base colour (Active and Inactive groups).
    void setBlinkColor(const QColor& colour);
    bool isBlinking() const { return m_blinking; }

public slots:
    void restoreColor();
    // Repeated blink(true) keeps one connection to the timer.
    void blink(bool enable);

private slots:
    void blinkUpdate();

private:
    QPalette m_normalPalette;
    QPalette m_blinkPalette;
    bool m_blinking = false;
};
