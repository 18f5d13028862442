/*
 * Takes every row signal with the row's id, finds the row in m_channels, hands the event to the
 * voice or the sum machine and then reports the row's new name and ear state through emitState.
 * m_currentVoiceChannel, 0 for none, ties the voice side together: clicks set it, the exchange of
 * two rows moves it, and the pedal, permissions and voice overrides act on it. A profile is
 * replayed through the same click handlers, so it leaves the machines and the shared SingleChannel
 * and SumChannel flags as real clicks would. setupUi has to run first, since it creates the rows
 * and machines.
 */
#include "voiceradio.h"

#include "colorbutton.h"
#include "panelform_p.h"
#include "radiochannel.h"
#include "singlechannel.h"
#include "sumchannel.h"
#include "vrsumchannelcontext.h"
#include "vrvoicechannelcontext.h"
#include "workstationhelpers.h"

#include <QDebug>
#include <QEvent>
#include <QGroupBox>
#include <QLineEdit>
#include <QSettings>

namespace {

const char* text(bool value)
{
    return value ? "true" : "false";
}

} // namespace

// setupUi is virtual, but called from here it is this class's own version that runs, even when a
// derived panel overrides it.
VoiceRadio::VoiceRadio(QWidget* parent)
    : QWidget(parent)
{
    setupUi();
    restoreDefaultState();
}

VoiceRadio::~VoiceRadio() = default;

void VoiceRadio::setupUi()
{
    m_form = loadPanelForm(this, QStringLiteral("voiceradio.ui"), MissingForm::QuitApplication, false);
    if (!m_form)
        return;
    m_statusLine = formChild<QLineEdit>(this, "status");
    const QList<RadioChannel*> rows = findChildren<RadioChannel*>();
    for (int i = 0; i < rows.size(); ++i) {
        RadioChannel* row = rows.at(i);
        // Ids start at 1 because 0 means "no channel" in m_currentVoiceChannel and voiceButton:
        // three rows get 1, 2 and 3.
        const rcid_t id = rcid_t(i + 1);
        m_channels.insert(id, row);
        row->setId(id);
        connect(row, &RadioChannel::channelSelected, this, &VoiceRadio::onChannelSelected);
        connect(row, &CommunicationChannel::voiceChannelButtonClicked, this, &VoiceRadio::onVoiceChannelButtonClicked);
        connect(row, &CommunicationChannel::sumChannelButtonClicked, this, &VoiceRadio::onSumChannelButtonClicked);
        connect(row, &CommunicationChannel::sendingGranted, this, &VoiceRadio::onSendingGranted);
        connect(row, &CommunicationChannel::sendingDenied, this, &VoiceRadio::onSendingDenied);
        // A sending error ends the request like a released pedal. QOverload picks the version with
        // an id, which drops errors of rows other than the current voice channel.
        connect(row, &CommunicationChannel::sendingError, this, QOverload<rcid_t>::of(&VoiceRadio::onPedalSwitchReleased));
    }
    QMetaObject::connectSlotsByName(this);
    m_voiceContext = new vr_voice::Context(m_channels, m_priority, this);
    // The sum context keeps a reference to m_channels, not a copy, so both work on the same rows.
    // As a QObject child of the panel it is deleted with it.
    m_sumContext = new vr_sum::Context(m_channels, this);
    retranslateUi();
}

void VoiceRadio::retranslateUi()
{
    if (!m_form)
        return;
    if (auto* box = formChild<QGroupBox>(this, "groupBox"))
        box->setTitle(tr("Sprechfunk"));
}

void VoiceRadio::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange) {
        retranslateUi();
        if (m_statusLine)
            m_statusLine->setText(m_statusText);
    } else if (event->type() == QEvent::EnabledChange && m_voiceContext) {
        // Qt sends EnabledChange after the change, so isEnabled() already gives the new value. The
        // sum machine starts in Disabled, and this branch is where it gets enabled.
        const bool enabled = isEnabled();
        // The rows are silenced before the machines are told. When disabling switches the sum
        // buttons off, signals the rows emit because of it no longer reach the panel; when
        // enabling, the rows can be heard again before the machines start.
        for (RadioChannel* row : qAsConst(m_channels))
            row->blockSignals(!enabled);
        m_voiceContext->setEnabled(enabled);
        m_sumContext->setEnabled(enabled);
    }
    QWidget::changeEvent(event);
}

void VoiceRadio::emitState(rcid_t id)
{
    // The row's state is read at the moment of the call, so callers let the machine finish first.
    // An unknown id gives null and is not reported.
    RadioChannel* row = m_channels.value(id);
    if (row)
        emit channelStateChanged(id, row->selectedChannelString(), row->getState());
}

ColorButton* VoiceRadio::voiceButton(rcid_t id) const
{
    // A non-null result also proves that m_voiceContext exists, which is why the pedal and
    // permission handlers use the machine without a test of their own.
    RadioChannel* row = id != 0 && m_voiceContext ? m_channels.value(id) : nullptr;
    return row ? row->getVoiceChannelButton() : nullptr;
}

template <typename Setter>
void VoiceRadio::forEachRow(Setter setter)
{
    // The local copy shares its data with m_channels, so it costs little, and the loop stays valid
    // should a setter change the map.
    const QMap<rcid_t, RadioChannel*> rows = m_channels;
    for (RadioChannel* row : rows)
        setter(row);
}

void VoiceRadio::setPriority(char priority)
{
    m_priority = priority;
}

void VoiceRadio::setStatusLine(const QString& msg)
{
    m_statusText = msg;
    if (m_statusLine)
        m_statusLine->setText(msg);
}

void VoiceRadio::showStatusLine(bool show)
{
    if (m_statusLine)
        m_statusLine->setVisible(show);
}

void VoiceRadio::setProfile(const ChannelNames& names, const ChannelStates& states)
{
    const int side = SumChannel::getInstance()->side;
    int position = 0;
    // The map runs in id order, so the first state in the list goes to row 1, the second to row 2.
    for (auto it = m_channels.cbegin(); it != m_channels.cend(); ++it, ++position) {
        ChannelState state;
        if (size_t(position) < states.size()) {
            state = states.at(size_t(position));
        } else {
            // A profile written for fewer rows: the rest show no channel.
            qWarning() << ZOL_CODE_POSITION << "no channel state for row" << it.key() << "of" << m_channels.size();
            state = ChannelState();
        }
        // The row takes its profile before the handlers below run, because they read the buttons'
        // checked state and report the selected channel's name.
        it.value()->setProfile(names, state);
        const bool leftIsVoice = side == 2;
        // State 4 replays both buttons; 3 and 2 replay one, chosen by the side. With side 2, state
        // 3 goes to the sum handler and 2 to the voice handler; with any other side it is the
        // reverse. Other states replay nothing, so no report is sent from here for them.
        switch (state.earState) {
        case 4:
            onVoiceChannelButtonClicked(it.key());
            onSumChannelButtonClicked(it.key());
            break;
        case 3:
            if (leftIsVoice)
                onSumChannelButtonClicked(it.key());
            else
                onVoiceChannelButtonClicked(it.key());
            break;
        case 2:
            if (leftIsVoice)
                onVoiceChannelButtonClicked(it.key());
            else
                onSumChannelButtonClicked(it.key());
            break;
        default:
            break;
        }
    }
}

void VoiceRadio::deleteProfile()
{
    for (RadioChannel* row : qAsConst(m_channels))
        row->deleteProfile();
    if (m_statusLine)
        m_statusLine->clear();
}

void VoiceRadio::restoreDefaultState()
{
    // Without the setting the line is shown.
    if (m_statusLine)
        m_statusLine->setVisible(getSettings()->value(QStringLiteral("AudioWindow/statusLine"), true).toBool());
    for (RadioChannel* row : qAsConst(m_channels))
        row->restoreDefaultState();
}

void VoiceRadio::updateSumChannel()
{
    qDebug() << ZOL_CODE_POSITION << (SumChannel::getInstance()->side == 1 ? "Left" : "Right");
    for (RadioChannel* row : qAsConst(m_channels))
        row->updateSumChannel();
}

void VoiceRadio::swapSumChannel()
{
    for (auto it = m_channels.cbegin(); it != m_channels.cend(); ++it) {
        // Signals the row emits during the exchange are held back, so that listeners get one
        // report with the finished result. emitState still gets through because the panel emits
        // that signal, not the row.
        it.value()->blockSignals(true);
        it.value()->swapChannels();
        it.value()->blockSignals(false);
        emitState(it.key());
    }
}

void VoiceRadio::sendButtonState()
{
    for (auto it = m_channels.cbegin(); it != m_channels.cend(); ++it) {
        if (isEnabled())
            emitState(it.key());
        else
            emit channelStateChanged(it.key(), QString(), 1);
    }
}

RadioChannel* VoiceRadio::findChannel(const QString& name)
{
    for (RadioChannel* row : qAsConst(m_channels))
        if (row->selectedChannelString() == name)
            return row;
    return nullptr;
}

QString VoiceRadio::voiceStateName() const
{
    return m_voiceContext ? m_voiceContext->getStateName() : QString();
}

QString VoiceRadio::sumStateName() const
{
    return m_sumContext ? m_sumContext->getStateName() : QString();
}

// -- Clicks and selections

void VoiceRadio::onVoiceChannelButtonClicked(rcid_t channel)
{
    qDebug() << ZOL_CODE_POSITION << channel;
    RadioChannel* row = m_channels.value(channel);
    if (!row || !m_voiceContext)
        return;
    ColorButton* button = row->getVoiceChannelButton();
    if (!button)
        return;
    // The machine handles the click before isChecked() is read, so a change it makes to the button
    // counts in everything that follows.
    m_voiceContext->onButtonClicked(button);
    const bool on = button->isChecked();
    // The shared flag is set before the signal, so a receiver that reads it finds the new value.
    SingleChannel::getInstance()->radioSingleUsed = on;
    emit SingleChannel::getInstance()->usageChanged(on);
    // Kept because a move of the voice channel concerns two rows: going from row 2 to row 5
    // reports 2, then 5. Switching row 5 off again leaves the current channel at 0 and reports row
    // 5 once.
    const rcid_t previous = m_currentVoiceChannel;
    m_currentVoiceChannel = on ? channel : 0;
    emit voiceChannelToggled(on);
    if (previous != 0 && previous != channel)
        emitState(previous);
    emitState(channel);
}

void VoiceRadio::onSumChannelButtonClicked(rcid_t channel)
{
    RadioChannel* row = m_channels.value(channel);
    if (!row || !m_sumContext || !row->getSumChannelButton())
        return;
    const bool on = row->getSumChannelButton()->isChecked();
    qDebug() << ZOL_CODE_POSITION << channel << text(on);
    SumChannel* sum = SumChannel::getInstance();
    if (on) {
        sum->radioSumUsed = true;
        emit sum->usageChanged(true);
        m_sumContext->onButtonClicked();
        emit sumChannelActivated();
    } else {
        // One sum button going off does not end the use of the sum channel. With rows 1 and 3 on,
        // switching 3 off still finds row 1, and the flag stays true.
        bool anyOn = false;
        for (RadioChannel* other : qAsConst(m_channels)) {
            if (other->getSumChannelButton() && other->getSumChannelButton()->isChecked()) {
                anyOn = true;
                break;
            }
        }
        sum->radioSumUsed = anyOn;
        emit sum->usageChanged(anyOn);
        m_sumContext->onButtonClicked();
    }
    emitState(channel);
}

void VoiceRadio::onChannelSelected(rcid_t channel, rcid_t oldIndex, rcid_t newIndex)
{
    qDebug() << ZOL_CODE_POSITION << channel << newIndex;
    RadioChannel* changed = m_channels.value(channel);
    if (!changed || !m_voiceContext)
        return;
    // Index 0 is no channel, and several rows may show it at once, so it never causes an exchange.
    if (newIndex != 0) {
        for (auto it = m_channels.cbegin(); it != m_channels.cend(); ++it) {
            if (it.key() == channel || it.value()->selectedChannelIndex() != int(newIndex))
                continue;
            // The row that already shows the channel trades places with the changed one, and the
            // current voice channel follows. Example: row 1 goes from index 3 to 5 while row 2
            // shows 5 and is current. The rows are swapped, the current voice channel becomes 1,
            // and row 2 selects index 3.
            const rcid_t otherId = it.key();
            RadioChannel* other = it.value();
            other->restoreDefaultState();
            changed->restoreDefaultState();
            other->swap(changed);
            if (m_currentVoiceChannel == channel)
                m_currentVoiceChannel = otherId;
            else if (m_currentVoiceChannel == otherId)
                m_currentVoiceChannel = channel;
            // The current voice channel may just have moved to the other row, so its button gets
            // the override colour again. The test relies on the state names: an override state
            // whose name lacks "Override" would lose its colour here.
            ColorButton* current = voiceButton(m_currentVoiceChannel);
            if (current && m_voiceContext->getStateName().contains(QLatin1String("Override")))
                current->setOverrideColor();
            other->selectChannel(oldIndex);
            emitState(channel);
            emitState(otherId);
            // One exchange is enough, as it keeps two rows from showing the same channel.
            return;
        }
    }
    emitState(channel);
}

// -- Pedal switch and speech answers

void VoiceRadio::onPedalSwitchPressed()
{
    qDebug() << "\033[1;32m" << ZOL_CODE_POSITION << m_currentVoiceChannel;
    // With no current voice channel the button is null and the pedal does nothing.
    if (ColorButton* button = voiceButton(m_currentVoiceChannel))
        m_voiceContext->onPedalSwitchPressed(button);
}

void VoiceRadio::onPedalSwitchReleased()
{
    qDebug() << "\033[1;32m" << ZOL_CODE_POSITION;
    onPedalSwitchReleased(m_currentVoiceChannel);
}

void VoiceRadio::onPedalSwitchReleased(rcid_t id)
{
    // A late error from a row that is no longer current must not end the present request: with
    // current channel 2, a call for 3 returns here.
    if (m_currentVoiceChannel == 0 || m_currentVoiceChannel != id || !m_voiceContext)
        return;
    qDebug() << ZOL_CODE_POSITION << id;
    if (ColorButton* button = voiceButton(id))
        m_voiceContext->onPedalSwitchReleased(button);
}

void VoiceRadio::onSendingGranted(rcid_t channel)
{
    qDebug() << ZOL_CODE_POSITION << channel;
    // The answer goes to the button of the row that sent it, which need not be the current voice
    // channel.
    if (ColorButton* button = voiceButton(channel))
        m_voiceContext->onPermission(button, true);
}

void VoiceRadio::onSendingDenied(rcid_t channel)
{
    qDebug() << ZOL_CODE_POSITION << channel;
    if (ColorButton* button = voiceButton(channel))
        m_voiceContext->onPermission(button, false);
}

void VoiceRadio::onPermission(rcid_t, bool granted)
{
    qDebug() << ZOL_CODE_POSITION << text(granted);
    // Unlike the two handlers above, this one ignores the id it is given and applies the answer to
    // the current voice channel.
    if (ColorButton* button = voiceButton(m_currentVoiceChannel))
        m_voiceContext->onPermission(button, granted);
}

// -- Overrides

void VoiceRadio::onOverrideVoiceA(bool enable)
{
    // The id is passed on even when it is 0, so the machine also learns of an override while no
    // voice channel is on.
    if (m_voiceContext)
        m_voiceContext->onOverrideA(m_currentVoiceChannel, enable);
}

void VoiceRadio::onOverrideVoiceI(bool enable)
{
    if (m_voiceContext)
        m_voiceContext->onOverrideI(m_currentVoiceChannel, enable);
}

void VoiceRadio::onOverrideSumA(bool enable)
{
    if (m_sumContext)
        m_sumContext->onOverrideA(enable);
}

void VoiceRadio::onOverrideSumV(bool enable)
{
    if (m_sumContext)
        m_sumContext->onOverrideV(enable);
}

// -- Colours

void VoiceRadio::setBlinkColor(const QColor& colour)
{
    // Capturing the colour by reference is enough, since forEachRow calls the lambda before it
    // returns. The setters below work the same way.
    forEachRow([&colour](RadioChannel* row) { row->setBlinkColor(colour); });
}

void VoiceRadio::setAirtimeColor(const QColor& colour)
{
    forEachRow([&colour](RadioChannel* row) { row->setAirtimeColor(colour); });
}

void VoiceRadio::setDeniedColor(const QColor& colour)
{
    forEachRow([&colour](RadioChannel* row) { row->setDeniedColor(colour); });
}

void VoiceRadio::setOverrideColor(const QColor& colour)
{
    forEachRow([&colour](RadioChannel* row) { row->setOverrideColor(colour); });
}

void VoiceRadio::setTrafficColor(const QColor& colour)
{
    forEachRow([&colour](RadioChannel* row) { row->setTrafficColor(colour); });
}

void VoiceRadio::setEwColor(const QColor& colour)
{
    forEachRow([&colour](RadioChannel* row) { row->setEwColor(colour); });
}
