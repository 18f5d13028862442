/*
 * Enter and leave events set the hover flag and repaint at once; painting lets the style draw an
 * empty menu entry first and the label's text over it.
 */
#include "menulabel.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionMenuItem>

MenuLabel::MenuLabel(QWidget* parent)
    : QLabel(parent)
{
}

MenuLabel::MenuLabel(const QString& text, QWidget* parent)
    : QLabel(text, parent)
{
}

void MenuLabel::enterEvent(QEvent* event)
{
    m_hovered = true;
    repaint();
    QLabel::enterEvent(event);
}

void MenuLabel::leaveEvent(QEvent* event)
{
    m_hovered = false;
    repaint();
    QLabel::leaveEvent(event);
}

void MenuLabel::paintEvent(QPaintEvent* event)
{
    {
        // The inner block ends this painter before QLabel::paintEvent opens its own on the same
        // widget.
        QPainter painter(this);
        QStyleOptionMenuItem option;
        option.initFrom(this);
        option.palette = palette();
        option.state = QStyle::State_Enabled;
        if (m_hovered)
            option.state |= QStyle::State_Selected;
        style()->drawControl(QStyle::CE_MenuItem, &option, &painter, this);
    }
    QLabel::paintEvent(event);
}
