/*
 * Blinks by exchanging two stored palettes on each timer tick. The current palette itself tells
 * the phase, so no extra flag is kept for it, and stopping puts the normal palette back whichever
 * phase was showing.
 */
#include "colorlineedit.h"

#include "colourwidgets_p.h"

ColorLineEdit::ColorLineEdit(QWidget* parent)
    : QLineEdit(parent)
    , m_normalPalette(palette())
{
}

void ColorLineEdit::setBlinkColor(const QColor& colour)
{
    m_blinkPalette = withBaseColour(m_normalPalette, colour);
}

void ColorLineEdit::blink(bool enable)
{
    if (!enable)
        restoreColor();
    followBlinkTimer(this, &ColorLineEdit::blinkUpdate, enable);
    m_blinking = enable;
}

void ColorLineEdit::blinkUpdate()
{
    setPalette(palette() == m_blinkPalette ? m_normalPalette : m_blinkPalette);
}

void ColorLineEdit::restoreColor()
{
    setPalette(m_normalPalette);
}
