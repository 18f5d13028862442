/*
 * Lays a read-only text field over the line edit of a combo box and tints that field instead of
 * the box. The setters with a colour only prepare a palette from the normal one; it becomes
 * visible when the matching slot without arguments is called. Text changes reach the overlay by
 * signal, and its position is renewed at each paint.
 */
#include "colorcombobox.h"

#include "colourwidgets_p.h"
#include "plaintextedit.h"

#include <QLineEdit>
#include <QWheelEvent>

ColorComboBox::ColorComboBox(QWidget* parent)
    : QComboBox(parent)
    , m_normalPalette(palette())
    , m_overlay(nullptr)
{
    // The line edit makes the box editable, which editTextChanged depends on; the signal also
    // comes when a selection changes the text.
    setLineEdit(new QLineEdit(this));
    m_overlay = new PlainTextEdit(this);
    m_overlay->setReadOnly(true);
    m_overlay->setFocusPolicy(Qt::NoFocus);
    m_overlay->setContextMenuPolicy(Qt::NoContextMenu);
    m_overlay->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_overlay->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(this, SIGNAL(editTextChanged(QString)), this, SLOT(onEditTextChanged(QString)));
}

void ColorComboBox::onEditTextChanged(QString text)
{
    m_overlay->setPlainText(text);
}

void ColorComboBox::setTrafficColor(const QColor& colour)
{
    m_trafficPalette = withBaseColour(m_normalPalette, colour);
}

void ColorComboBox::setEwColor(const QColor& colour)
{
    m_ewPalette = withBaseColour(m_normalPalette, colour);
}

void ColorComboBox::restoreColor()
{
    m_overlay->setPalette(m_normalPalette);
}

void ColorComboBox::setTrafficColor()
{
    m_overlay->setPalette(m_trafficPalette);
}

void ColorComboBox::setEwColor()
{
    m_overlay->setPalette(m_ewPalette);
}

void ColorComboBox::swap(ColorComboBox& other)
{
    std::swap(m_normalPalette, other.m_normalPalette);
    std::swap(m_trafficPalette, other.m_trafficPalette);
    std::swap(m_ewPalette, other.m_ewPalette);
    const bool enabled = isEnabled();
    setEnabled(other.isEnabled());
    other.setEnabled(enabled);
    // Only the index moves, not the entries, so both boxes need the same list for the selection to
    // keep its meaning.
    const int index = currentIndex();
    setCurrentIndex(other.currentIndex());
    other.setCurrentIndex(index);
    const QPalette boxPalette = palette();
    setPalette(other.palette());
    other.setPalette(boxPalette);
}

void ColorComboBox::wheelEvent(QWheelEvent* event)
{
    // An ignored event goes on to the parent, so a surrounding scroll area can still scroll.
    event->ignore();
}

void ColorComboBox::paintEvent(QPaintEvent* event)
{
    if (QLineEdit* edit = lineEdit()) {
        // Following the line edit here covers resizes and style changes without separate handlers.
        m_overlay->setGeometry(edit->geometry().adjusted(-1, 0, 0, 0));
        m_overlay->raise();
    }
    QComboBox::paintEvent(event);
}
