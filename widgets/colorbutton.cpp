/*
 * Shows a button's condition through its style sheet and derives its enabled state from a set of
 * reasons. The sheet doubles as the blink phase: each timer tick clears it if it is set and
 * otherwise applies the blink colour, so a colour set during blinking is lost at the next tick.
 */
#include "colorbutton.h"

#include "colourwidgets_p.h"

#include <QEvent>
#include <QPainter>
#include <QStyleOptionButton>

ColorButton::ColorButton(QWidget* parent)
    : QPushButton(parent)
{
}

void ColorButton::setColor(const QColor& colour)
{
    setStyleSheet(QStringLiteral("background-color: %1;").arg(colour.name()));
}

void ColorButton::restoreColor()
{
    setStyleSheet(QString());
}

void ColorButton::setDeniedColor()
{
    setColor(m_deniedColor);
}

void ColorButton::setAirtimeColor()
{
    setColor(m_airtimeColor);
}

void ColorButton::setOverrideColor()
{
    setColor(m_overrideColor);
}

void ColorButton::blink(bool enable)
{
    // Blinking may stop in the coloured phase, so the colour is cleared here.
    if (!enable)
        restoreColor();
    followBlinkTimer(this, &ColorButton::blinkUpdate, enable);
    m_blinking = enable;
}

void ColorButton::blinkUpdate()
{
    if (!styleSheet().isEmpty())
        restoreColor();
    else
        setColor(m_blinkColor);
}

// Reasons are a set: adding one twice needs a single removal, while with two different reasons the
// button stays disabled until both are gone.
void ColorButton::setEnabledForReason(bool enable, const QString& reason)
{
    if (enable)
        m_disableReasons.remove(reason);
    else
        m_disableReasons.insert(reason);
    setEnabled(m_disableReasons.isEmpty());
}

void ColorButton::swap(ColorButton& other)
{
    const QColor colours[4] = { m_blinkColor, m_deniedColor, m_airtimeColor, m_overrideColor };
    const bool enabled = isEnabled();
    const bool checked = isChecked();
    const bool blinking = m_blinking;
    const QString sheet = styleSheet();

    m_blinkColor = other.m_blinkColor;
    m_deniedColor = other.m_deniedColor;
    m_airtimeColor = other.m_airtimeColor;
    m_overrideColor = other.m_overrideColor;
    // The order matters: disabling unchecks a checked button, so the checked state follows the
    // enabled state, and blink(false) clears the sheet, so the sheet comes last.
    setEnabled(other.isEnabled());
    setChecked(other.isChecked());
    blink(other.m_blinking);
    setStyleSheet(other.styleSheet());

    other.m_blinkColor = colours[0];
    other.m_deniedColor = colours[1];
    other.m_airtimeColor = colours[2];
    other.m_overrideColor = colours[3];
    other.setEnabled(enabled);
    other.setChecked(checked);
    other.blink(blinking);
    other.setStyleSheet(sheet);
}

void ColorButton::paintEvent(QPaintEvent* event)
{
    {
        // The block ends this painter before the base class opens its own on the same widget.
        QPainter painter(this);
        QStyleOptionButton option;
        option.initFrom(this);
        style()->drawPrimitive(QStyle::PE_PanelButtonCommand, &option, &painter, this);
    }
    QPushButton::paintEvent(event);
}

void ColorButton::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::EnabledChange && !isEnabled() && isChecked()) {
        // setChecked emits toggled but not clicked, so listeners to clicks would miss the change
        // without the explicit signal.
        setChecked(false);
        emit clicked(false);
        emit toggled(false);
        return;
    }
    QPushButton::changeEvent(event);
}
