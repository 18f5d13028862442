#pragma once

#include <QLabel>

// A plain item of the announcement group menu: a label drawn like a menu entry, highlighted while
// the mouse is over it.
class MenuLabel : public QLabel
{
    Q_OBJECT

public:
    explicit MenuLabel(QWidget* parent = nullptr);
    explicit MenuLabel(const QString& text, QWidget* parent = nullptr);

    bool isHovered() const { return m_hovered; }

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_hovered = false;
};
