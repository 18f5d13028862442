#pragma once

#include <QPlainTextEdit>

// A text view that hands the wheel on to its parent (the overlay of a ColorComboBox).
class PlainTextEdit : public QPlainTextEdit
{
    Q_OBJECT

public:
    explicit PlainTextEdit(QWidget* parent = nullptr);

protected:
    void wheelEvent(QWheelEvent* event) override;
};
