/*
 * An ignored wheel event is passed by Qt to the parent widget.
 */
#include "plaintextedit.h"

#include <QWheelEvent>

PlainTextEdit::PlainTextEdit(QWidget* parent)
    : QPlainTextEdit(parent)
{
}

void PlainTextEdit::wheelEvent(QWheelEvent* event)
{
    event->ignore();
}
