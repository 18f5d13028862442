#pragma once

#include <QColor>
#include <QPushButton>
#include <QSet>
#include <QString>

// The ear button of a channel row: coloured by style sheet for the states of the push-to-talk
// cycle, blinking with the shared BlinkTimer, and disabled while it carries any disable reason
// ("disableIdle", "disableNotSelected"). A button that gets disabled while checked unchecks itself
// and reports toggled(false), clicked(false), toggled(false).
class ColorButton : public QPushButton
{
    Q_OBJECT

public:
    explicit ColorButton(QWidget* parent = nullptr);

    // Store the colour only.
    void setBlinkColor(const QColor& colour) { m_blinkColor = colour; }
    void setDeniedColor(const QColor& colour) { m_deniedColor = colour; }
    void setAirtimeColor(const QColor& colour) { m_airtimeColor = colour; }
    void setOverrideColor(const QColor& colour) { m_overrideColor = colour; }

    // Style sheet "background-color: #rrggbb;".
    void setColor(const QColor& colour);
    bool isBlinking() const { return m_blinking; }
    // Enabled exactly while no reason is left.
    void setEnabledForReason(bool enable, const QString& reason);
    // Colours, enabled and checked state, blinking and style sheet change places; the disable
    // reasons stay.
    void swap(ColorButton& other);

public slots:
    void restoreColor();
    void setDeniedColor();
    void setAirtimeColor();
    void setOverrideColor();
    // Repeated blink(true) keeps one connection to the timer.
    void blink(bool enable);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private slots:
    void blinkUpdate();

private:
    bool m_blinking = false;
    QColor m_blinkColor;
    QColor m_deniedColor;
    QColor m_airtimeColor;
    QColor m_overrideColor;
    QSet<QString> m_disableReasons;
};
