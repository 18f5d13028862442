/*
 * Turns a menu selection into a table with one entry per stream, connects those streams to their
 * servers and brings the controllers' reports back to the selector's colour and the row's signals.
 * A selection moves the current channel to the previous one, rebuilds the table, is announced and
 * only then connected. swap() depends on that order, because it reads the other row's previous
 * selection.
 */
#include "announcementchannel.h"

#include "colorbutton.h"
#include "menucombobox.h"
#include "workstationhelpers.h"

#include "UserContext.h"

#include <QDebug>
#include <QSettings>

namespace {

const QString kNotSelected = QStringLiteral("disableNotSelected");

// A controller's client id is "<user>/<stream>".
QString streamOf(const QString& clientId)
{
    // "4/A" gives "A" and a plain "A" gives itself. Splitting an empty string still yields one
    // empty part, so at(0) is valid.
    const QStringList parts = clientId.split(QLatin1Char('/'));
    return parts.size() >= 2 ? parts.at(1) : parts.at(0);
}

} // namespace

AnnouncementChannel::AnnouncementChannel(QWidget* parent)
    : CommunicationChannel(QStringLiteral("announcementchannel.ui"), QStringLiteral("ActiveAnnouncementChannels"), parent)
{
    m_menu = findChild<MenuComboBox*>(QStringLiteral("selection"));
    // Without a menu neither slot is connected, which is why onChannelSelected() uses m_menu
    // untested while the other methods that need it check first.
    if (!m_menu) {
        if (m_selection)
            qCritical("%s the form's \"selection\" is no MenuComboBox: the row stays inert", ZOL_CODE_POSITION);
        return;
    }
    connect(m_menu, &MenuComboBox::groupSelected, this, &AnnouncementChannel::onGroupSelected);
    connect(m_menu, &MenuComboBox::channelSelected, this, &AnnouncementChannel::onChannelSelected);
    restoreDefaultState();
}

void AnnouncementChannel::setProfile(const QList<AnnouncementGroup>& groups, const ChannelState& state)
{
    if (!isComplete() || !m_menu)
        return;
    m_menu->setProfile(groups, state);
    restoreDefaultState();
    if (state.selectedIndex < 1) {
        m_rightButton->setEnabledForReason(false, kNotSelected);
        m_leftButton->setEnabledForReason(false, kNotSelected);
        return;
    }
    m_rightButton->setEnabledForReason(true, kNotSelected);
    m_leftButton->setEnabledForReason(true, kNotSelected);
    setState(state.earState);
}

void AnnouncementChannel::deleteProfile()
{
    if (!isComplete() || !m_menu)
        return;
    setState(1);
    // Emptied before the menu is, so that a selection it reports while clearing carries an empty
    // previous channel instead of the old one.
    m_previousChannel.clear();
    m_previousSubChannels.clear();
    m_channel.clear();
    m_subChannels.clear();
    m_menu->deleteProfile();
}

void AnnouncementChannel::setStreamMapping(StreamMapping* mapping)
{
    if (m_menu)
        m_menu->setStreamMapping(mapping);
}

QString AnnouncementChannel::selectedChannelString()
{
    return m_menu ? m_menu->currentChannelOrGroup() : QString();
}

void AnnouncementChannel::onGroupSelected(QString group, QStringList subChannels)
{
    qDebug() << ZOL_CODE_POSITION << group << subChannels;
    m_previousChannel = m_channel;
    m_previousSubChannels = m_subChannels;
    m_channel = group;
    m_subChannels = subChannels;
    resetActivityTable();
    // Announced before connecting: a directly connected receiver can call swap() on the row
    // showing the same channel, and that row has then moved to its new streams before this one
    // connects.
    emit groupSelected(m_id, m_previousChannel, m_channel, m_subChannels);
    connectToHosts();
}

void AnnouncementChannel::onChannelSelected(QString channel)
{
    qDebug() << ZOL_CODE_POSITION << channel;
    m_previousChannel = m_channel;
    m_previousSubChannels = m_subChannels;
    m_channel = channel;
    m_subChannels.clear();
    m_menu->restoreColor();
    resetActivityTable();
    emit channelSelected(m_id, m_previousChannel, m_channel);
    connectToHosts();
}

void AnnouncementChannel::resetActivityTable()
{
    m_activity.clear();
    // No selection is no stream.
    if (m_subChannels.isEmpty() && !m_channel.isEmpty())
        m_activity.insert(m_channel, ActivityState());
    // A group G with the sub-channels A and B gives the entries A and B, none for G itself. They
    // start idle and not granted, so nothing of the former selection lingers.
    for (const QString& stream : qAsConst(m_subChannels))
        m_activity.insert(stream, ActivityState());
}

void AnnouncementChannel::connectToHosts()
{
    qDebug() << ZOL_CODE_POSITION << m_id;
    clear();
    for (auto it = m_activity.constBegin(); it != m_activity.constEnd(); ++it)
        connectChannelToHosts(it.key());
}

void AnnouncementChannel::onConfigValueChanged(QString name, QString value, ConfigKey::VALUE_CHANGE_TYPE type)
{
    qDebug() << ZOL_CODE_POSITION << int(type) << name << "=" << value;
    // Names have the form user/stream/key. With only A selected and the user "4", "4/A/x" passes,
    // while "4/B/x", "5/A/x" and "4/A" are ignored.
    const QStringList parts = name.split(QLatin1Char('/'));
    if (parts.size() < 3 || parts.at(0) != *UserContext::getInstance())
        return;
    const auto found = m_activity.constFind(parts.at(1));
    if (found == m_activity.constEnd())
        return;
    onConfigChannelValueChanged(found.key(), parts.at(2), quint16(value.toInt()), type);
}

AnnouncementChannel::ActivityState& AnnouncementChannel::entryOf(const QString& clientId)
{
    return m_activity[streamOf(clientId)];
}

bool AnnouncementChannel::anyActivity(ChannelActivity activity) const
{
    for (const ActivityState& state : m_activity) {
        if (state.activity == activity)
            return true;
    }
    return false;
}

bool AnnouncementChannel::anyActive() const
{
    for (const ActivityState& state : m_activity) {
        if (state.activity != CHANNEL_ACTIVITY_IDLE)
            return true;
    }
    return false;
}

void AnnouncementChannel::onActivityChanged(QString channel, ChannelActivity activity)
{
    qDebug() << ZOL_CODE_POSITION << channel << int(activity);
    if (!m_menu)
        return;
    // An enable change of the row comes without a name: it only re-applies the colours.
    if (!channel.isEmpty())
        entryOf(channel).activity = activity;
    // EW outranks normal traffic: with A on EW, normal speech on B leaves the colour alone. The
    // default colour returns only when the last stream is idle, so A stopping while B still speaks
    // does not reset it. The entry is updated beforehand because both tests count the reporting
    // stream too.
    switch (activity) {
    case CHANNEL_ACTIVITY_NORMAL:
        if (!anyActivity(CHANNEL_ACTIVITY_EW))
            m_menu->setTrafficColor();
        break;
    case CHANNEL_ACTIVITY_IDLE:
        if (!anyActive())
            m_menu->restoreColor();
        break;
    case CHANNEL_ACTIVITY_EW:
        m_menu->setEwColor();
        break;
    default:
        break;
    }
}

void AnnouncementChannel::onGranted(QString channel)
{
    qDebug() << ZOL_CODE_POSITION << m_id << channel;
    entryOf(channel).granted = true;
    for (auto it = m_activity.constBegin(); it != m_activity.constEnd(); ++it)
        qDebug() << ZOL_CODE_POSITION << it.key() << int(it.value().activity) << it.value().granted;
    emit sendingGranted(m_id);
}

void AnnouncementChannel::onDenied(QString channel)
{
    qDebug() << ZOL_CODE_POSITION << m_id << channel;
    entryOf(channel).granted = false;
    emit sendingDenied(m_id);
}

void AnnouncementChannel::onError(QString channel)
{
    qDebug() << ZOL_CODE_POSITION << m_id << channel;
    // Same bookkeeping as a denial; only the signal differs, because the panel answers an error
    // like a released pedal on the current voice channel.
    entryOf(channel).granted = false;
    emit sendingError(m_id);
}

void AnnouncementChannel::restoreDefaultState()
{
    if (!isComplete() || !m_menu)
        return;
    restoreDefaultColours(m_menu);
}

void AnnouncementChannel::swap(AnnouncementChannel* other)
{
    if (!isComplete() || !m_menu || !other || !other->isComplete() || !other->m_menu)
        return;
    // Holds back what the two rows emit, so no listener sees a half-finished exchange; their slots
    // still run. The former blocking state is put back afterwards rather than cleared, so a
    // caller's own block stays in force.
    const bool blocked = blockSignals(true);
    const bool otherBlocked = other->blockSignals(true);
    m_menu->swap(*other->m_menu);
    m_previousChannel = m_channel;
    m_previousSubChannels = m_subChannels;
    // Needs the other row to have just stored a new selection. If it went from X to Y while this
    // row showed Y, its previous X becomes current here and Y becomes this row's previous.
    m_channel = other->m_previousChannel;
    m_subChannels = other->m_previousSubChannels;
    resetActivityTable();
    getVoiceChannelButton()->swap(*other->getVoiceChannelButton());
    getSumChannelButton()->swap(*other->getSumChannelButton());
    blockSignals(blocked);
    other->blockSignals(otherBlocked);
    if (m_subChannels.isEmpty())
        emit channelSelected(m_id, m_previousChannel, m_channel);
    else
        emit groupSelected(m_id, m_previousChannel, m_channel, m_subChannels);
    // Only this row reconnects here; the other does so in its own selection slot once its
    // announcement returns.
    connectToHosts();
}

void AnnouncementChannel::mute(bool on)
{
    // Reaches the controllers that exist now; the call stores nothing for ones built later.
    for (const QSharedPointer<RadioController>& controller : qAsConst(m_controllers))
        controller->mute(on);
}

void AnnouncementChannel::setTrafficColor(const QColor& colour)
{
    if (m_menu)
        m_menu->setTrafficColor(colour);
}

void AnnouncementChannel::setEwColor(const QColor& colour)
{
    if (m_menu)
        m_menu->setEwColor(colour);
}
