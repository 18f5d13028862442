/*
 * Shows a volume popup along the bottom of its parent, built from a form whose controls may be
 * missing. It follows the parent's size through an event filter, watches the application's focus
 * to hide itself, and mirrors the slider's value in a label. Since each control is tested for null
 * before use, an incomplete form leaves a popup with fewer functions.
 */
#include "shell/VolumeControl.h"

#include "shell/UiForm.h"

#include "widgets/workstationhelpers.h"

#include <QApplication>
#include <QEvent>
#include <QHideEvent>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>

VolumeControl::VolumeControl(QWidget* parent)
    : QFrame(parent)
{
    setAutoFillBackground(true);
    const UiForm form = loadUiForm(QStringLiteral("volumecontrol.ui"), this);
    if (!form.opened)
        qDebug("%s %s: %s", ZOL_CODE_POSITION, qUtf8Printable(form.path), qUtf8Printable(form.errorText));
    if (form.widget) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(form.widget);
        m_muteButton = requiredFormChild<QPushButton>(this, form.widget, "muteButton");
        m_volumeSlider = requiredFormChild<QSlider>(this, form.widget, "volumeSlider");
        m_resetButton = requiredFormChild<QPushButton>(this, form.widget, "resetButton");
        m_volumeValueLabel = requiredFormChild<QLabel>(this, form.widget, "volumeValueLabel");
    }
    updatePosition();
    // Resize events go to the parent, so only a filter on it lets the popup follow its size.
    if (parent)
        parent->installEventFilter(this);
    connect(qApp, &QApplication::focusChanged, this, &VolumeControl::slotFocusChanged);
    if (m_resetButton)
        connect(m_resetButton, &QPushButton::clicked, this, &VolumeControl::snapToDefaultVolume);
    if (m_volumeSlider)
        connect(m_volumeSlider, &QSlider::valueChanged, this, &VolumeControl::slotVolumeSliderChanged);
}

bool VolumeControl::isComplete() const
{
    return m_muteButton && m_volumeSlider && m_resetButton && m_volumeValueLabel;
}

void VolumeControl::setFocusWidgets(const std::vector<QWidget*>& widgets)
{
    m_focusWidgets = widgets;
}

void VolumeControl::grabFocus()
{
    if (m_muteButton)
        m_muteButton->setFocus(Qt::OtherFocusReason);
}

void VolumeControl::snapToDefaultVolume()
{
    // If the value changes, valueChanged also refreshes the label.
    if (m_volumeSlider)
        m_volumeSlider->setValue(m_defaultVolume);
}

// Spans the parent's rectangle (in its own parent's coordinates) at the height of the size hint,
// bottom edges aligned; the parent of a tile's popup sits at the origin, so this is its lower strip.
void VolumeControl::updatePosition()
{
    const QWidget* parent = parentWidget();
    if (!parent)
        return;
    const QRect area = parent->geometry();
    const int height = sizeHint().height();
    // QRect's bottom is inclusive, hence the + 1: a parent 240 high at the origin has bottom 239,
    // so a hint of 40 puts the top at 200.
    setGeometry(QRect(QPoint(area.left(), area.bottom() - height + 1), QPoint(area.right(), area.bottom())));
}

bool VolumeControl::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        updatePosition();
    return QFrame::eventFilter(watched, event);
}

void VolumeControl::hideEvent(QHideEvent* event)
{
    QFrame::hideEvent(event);
    // Spontaneous hides come from the window system, such as minimizing, and are not announced.
    if (!event->spontaneous())
        emit gotHidden();
}

void VolumeControl::slotFocusChanged(QWidget* /*old*/, QWidget* now)
{
    if (now && (now == m_muteButton || now == m_volumeSlider || now == m_resetButton))
        return;
    if (now && std::find(m_focusWidgets.begin(), m_focusWidgets.end(), now) != m_focusWidgets.end())
        return;
    // Also reached when now is null, which is when no widget of the application has the focus.
    hide();
}

void VolumeControl::slotVolumeSliderChanged(int newVal)
{
    if (m_volumeValueLabel)
        m_volumeValueLabel->setText(QStringLiteral("%1").arg(newVal));
}
