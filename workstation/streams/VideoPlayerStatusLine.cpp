// The video tile's status line and what the operator works on it: the auto-tracking button, the
// overlay templates, the volume popup and mute button, the view's input events, the palettes.
#include "streams/VideoPlayer.h"

#include "shell/VolumeControl.h"
#include "streams/TextOverlayItemManager.h"
#include "streams/VideoController.h"

#include "widgets/streammapping.h"
#include "widgets/videowidgetex.h"
#include "widgets/workstationhelpers.h"

#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>

namespace {

// The popup shows the tile's Window colour at alpha 200, so the picture shines through a little.
QPalette popupPalette(const QPalette& palette)
{
    QPalette translucent = palette;
    // Only the Window role is changed, so text and button colours keep their own alpha. Alpha runs
    // from 0 to 255, which makes 200 about 78 percent opaque.
    QColor window = palette.color(QPalette::Window);
    window.setAlpha(200);
    translucent.setBrush(QPalette::Window, QBrush(window, Qt::SolidPattern));
    return translucent;
}

} // namespace

void VideoPlayer::onAutoTrackingConnectionChanged(bool connected)
{
    qDebug("%s %s %s", ZOL_CODE_POSITION, qUtf8Printable(m_streamId), connected ? "online" : "offline");
    // The button is set from the key's current value on either transition, with connected used
    // only for the log. An empty value hides it.
    showAutoTrackingState(m_autoTrackingKey.getValue(QStringLiteral("autotracking")));
}

void VideoPlayer::onAutoTrackingValueChanged(
    const QString& name, const QString& value, ConfigKey::VALUE_CHANGE_TYPE type)
{
    qDebug("%s %d %s %s", ZOL_CODE_POSITION, int(type), qUtf8Printable(name), qUtf8Printable(value));
    // The change type plays no part in the decision: an empty value hides the button whatever kind
    // of change brought it.
    if (name == QLatin1String("autotracking"))
        showAutoTrackingState(value);
}

// Checked means auto-tracking is off.
void VideoPlayer::showAutoTrackingState(const QString& value)
{
    if (m_mode != 0)
        return;
    // setChecked emits toggled when the state changes. Without the blocker, a state reported by
    // the server could come back through onAutoTrackingButton as a new MOVE command.
    const QSignalBlocker blocker(m_autoTrackingButton);
    // Values other than the four cases tested here leave the button's visibility and check mark as
    // they were.
    if (value.isEmpty() || value == QLatin1String("unsupported")) {
        m_autoTrackingButton->setChecked(true);
        m_autoTrackingButton->hide();
    } else if (value == QLatin1String("stopped")) {
        m_autoTrackingButton->show();
        m_autoTrackingButton->setChecked(true);
    } else if (value == QLatin1String("running")) {
        m_autoTrackingButton->show();
        m_autoTrackingButton->setChecked(false);
    }
}

void VideoPlayer::onAutoTrackingButton(bool state)
{
    const QString command = state ? QStringLiteral("MOVE autotracking off") : QStringLiteral("MOVE autotracking on");
    qDebug("%s %s %s", ZOL_CODE_POSITION, qUtf8Printable(m_streamId), qUtf8Printable(command));
    // A tile without a controller drops the command, since there is no live media server to take
    // it.
    if (m_controller)
        m_controller->sendControl(command);
}

void VideoPlayer::onControllerError(const QString& /*msg*/)
{
}

void VideoPlayer::drawOverlays()
{
    std::vector<ZopTextOverlayItem> items;
    // The view gets the whole list of visible items on each call, so every change to a template
    // must be followed by drawOverlays.
    m_templates->getVisibleItems(&items);
    m_view->setTextItems(items, true);
}

void VideoPlayer::showTextOverlay(const QString& tmpl)
{
    if (!m_view)
        return;
    m_templates->showItem(tmpl);
    drawOverlays();
}

void VideoPlayer::hideTextOverlay(const QString& tmpl)
{
    if (!m_view)
        return;
    m_templates->hideItem(tmpl);
    drawOverlays();
}

void VideoPlayer::onOverlayButton(bool state)
{
    if (state)
        showTextOverlay(QStringLiteral("bottomcenter"));
    else
        hideTextOverlay(QStringLiteral("bottomcenter"));
}

void VideoPlayer::onPlaybackOverlayTextsChanged()
{
    if (m_mode != 1)
        return;
    // Clearing first keeps a text from surviving when its key is absent from the new map.
    m_templates->clearAllTexts();
    const QMap<QString, QString>& texts = m_view->getPlaybackOverlayTexts();
    for (auto it = texts.constBegin(); it != texts.constEnd(); ++it)
        m_templates->setItemText(it.key(), it.value());
    drawOverlays();
}

void VideoPlayer::onVolumeControlButtonClicked()
{
    if (!m_volumePopup)
        return;
    if (m_volumePopup->isVisible()) {
        m_volumePopup->hide();
        m_view->enableGrabFocusOnMouseMove();
    } else {
        // Focus grabbing is switched off before the popup takes the focus; otherwise moving the
        // mouse over the view could pull the keyboard away from the slider.
        m_view->disableGrabFocusOnMouseMove();
        m_volumePopup->show();
        m_volumePopup->grabFocus();
    }
}

void VideoPlayer::onEscape()
{
    if (m_volumePopup && m_volumePopup->isVisible())
        m_volumePopup->hide();
}

void VideoPlayer::onVolumeSliderPressed()
{
    // Kept for onVolumeSliderReleased, which reports only a drag that ended on another value.
    m_sliderValueAtPress = m_volumePopup->volumeSlider()->value();
}

void VideoPlayer::onVolumeSliderChanged(int newVal)
{
    emit volumeSliderChanged(newVal, m_streamId);
    const QSlider* slider = m_volumePopup->volumeSlider();
    // Reaching the minimum checks the mute button and any other value unchecks it, so moving the
    // slider up also ends a mute.
    m_volumePopup->muteButton()->setChecked(newVal == slider->minimum());
    // A drag from 40 to 70 is reported once, on release; one that returns to 40 is not reported.
    // Changes made without holding the handle, such as by keyboard, are reported here at once.
    if (!slider->isSliderDown())
        emit reportVolumeSliderChanged(newVal, m_streamId);
}

void VideoPlayer::onVolumeSliderReleased()
{
    const int value = m_volumePopup->volumeSlider()->value();
    if (value != m_sliderValueAtPress)
        emit reportVolumeSliderChanged(value, m_streamId);
}

void VideoPlayer::onMuteButton(bool state)
{
    m_volumeButton->setIcon(QIcon(state ? QStringLiteral(":/mute.svg") : QStringLiteral(":/unmute.svg")));
    emit muteStateToggled(state, m_streamId);
}

void VideoPlayer::setMuted(bool muted)
{
    // Only the button is set, the slider keeps its value. Setting the state it already has emits
    // no toggle.
    if (m_volumePopup)
        m_volumePopup->muteButton()->setChecked(muted);
}

void VideoPlayer::onInputEvent(const QString& type, const QString& arguments)
{
    // The fields are separated by the BEL character: type "a", stream "7(S)" and arguments "b"
    // give a, BEL, 7(S), BEL, b. The single arg call replaces all markers in one pass, so a "%1"
    // inside a stream id or an argument stays as it is.
    emit input(QStringLiteral("%1\x07%2\x07%3").arg(type, m_streamId, arguments));
}

void VideoPlayer::setStatusLineVisible(bool visible)
{
    if (!m_view)
        return;
    qDebug("%s %s %s", ZOL_CODE_POSITION, qUtf8Printable(m_streamId), visible ? "true" : "false");
    m_label->setVisible(visible);
    m_nameLine->setVisible(visible);
    m_volumeButton->setVisible(visible && m_volumePopup);
    // The overlay button is hidden for either value of visible.
    m_overlayButton->hide();
    if (visible) {
        // Showing the line does not show this button directly; the key's value decides, through
        // showAutoTrackingState.
        if (m_autoTrackingKey.isConnectedToServer())
            onAutoTrackingConnectionChanged(true);
        else
            m_autoTrackingButton->hide();
    }
    // Playback has no auto-tracking button, and only in this mode is the position line switched
    // here.
    if (m_mode == 1) {
        m_autoTrackingButton->hide();
        m_positionLine->setVisible(visible);
    }
}

void VideoPlayer::setLivePalette(const QPalette& palette)
{
    // Stored whatever the mode, while the tile is repainted only if it is live now.
    m_livePalette = palette;
    applyPaletteInMode(0, palette);
}

void VideoPlayer::setPlaybackPalette(const QPalette& palette)
{
    m_playbackPalette = palette;
    applyPaletteInMode(1, palette);
}

void VideoPlayer::applyPaletteInMode(int mode, const QPalette& palette)
{
    if (m_mode != mode)
        return;
    setPalette(palette);
    // The popup gets its own translucent copy; the tile itself keeps the opaque palette.
    if (m_volumePopup)
        m_volumePopup->setPalette(popupPalette(palette));
}

void VideoPlayer::setBackgroundColor(const QColor& colour)
{
    if (m_view)
        m_view->setBackgroundColor(colour);
}

void VideoPlayer::setStandByColor(const QColor& colour)
{
    if (m_view)
        m_view->setStandByColor(colour);
}

QSize VideoPlayer::estimateVideoSize() const
{
    // Without a view the result is an invalid size, -1 by -1, which callers can test with isValid.
    return m_view ? m_view->estimateVideoSize() : QSize();
}

void VideoPlayer::onStreamMappingChanged()
{
    m_nameLine->setText(displayName());
}

void VideoPlayer::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A tile whose form failed to load can still be shown, and then has no name line.
    if (m_nameLine)
        resetNameCursor();
}

void VideoPlayer::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
}
