/*
 * Runs a radio row, in which list entry 0 means "no channel". A change of the list's index, by the
 * operator or by code, goes through onChannelChange, which switches the buttons, reports the old
 * and new index and connects the row to the hosts of the new channel. m_previousIndex holds the
 * last index handled, so it is overwritten only after the signal. The controllers' activities are
 * combined into one colour of the list, with EW ahead of normal traffic and idle last.
 */
#include "radiochannel.h"

#include "colorbutton.h"
#include "colorcombobox.h"
#include "workstationhelpers.h"

#include <QDebug>
#include <QHeaderView>
#include <QSettings>
#include <QSignalBlocker>
#include <QStringListModel>
#include <QTableView>

namespace {

// Shared by setProfile and setButtonsSelectable, so that enabling and disabling name the same
// reason.
const QString kNotSelected = QStringLiteral("disableNotSelected");

} // namespace

RadioChannel::RadioChannel(QWidget* parent)
    : CommunicationChannel(QStringLiteral("radiochannel.ui"), QStringLiteral("ActiveRtChannels"), parent)
{
    if (!isComplete())
        return;
    m_selection->setModel(new QStringListModel(m_selection));
    auto* view = new QTableView(m_selection);
    QPalette palette = view->palette();
    const QColor base = palette.color(QPalette::Base);
    for (QPalette::ColorGroup group : { QPalette::Active, QPalette::Inactive }) {
        palette.setColor(group, QPalette::Base, base);
        // Every second row is darker: darker(150) divides the brightness by 1.5, so 240 becomes
        // 160.
        palette.setColor(group, QPalette::AlternateBase, base.darker(150));
    }
    view->setPalette(palette);
    m_selection->setView(view);
    // The text overload keeps the row's slot signature; the index is read inside.
    connect(m_selection, SIGNAL(currentIndexChanged(QString)), this, SLOT(onChannelChange(QString)));
    restoreDefaultState();
    // Comes after the connection, so that filling the list already runs through onChannelChange
    // and the row starts on "no channel".
    deleteProfile();
}

void RadioChannel::setProfile(const QList<ChannelName>& names, const ChannelState& state)
{
    if (!isComplete())
        return;
    if (auto* view = qobject_cast<QTableView*>(m_selection->view())) {
        view->setColumnWidth(0, 30000);
        view->setAlternatingRowColors(true);
        view->horizontalHeader()->hide();
        view->verticalHeader()->hide();
        view->setFont(m_selection->font());
    }
    // Clearing sets the index to -1, which onChannelChange ignores; the first entry added then
    // makes it 0 and takes the row through the "no channel" path.
    m_selection->clear();
    for (const ChannelName& name : names)
        m_selection->addItem(name.displayName());
    // The row heights depend on the texts, so they are computed once the list is filled.
    if (auto* view = qobject_cast<QTableView*>(m_selection->view()))
        view->resizeRowsToContents();
    // An index past the list selects nothing: the row stays on "no channel", buttons off and disabled.
    const bool known = state.selectedIndex >= 0 && state.selectedIndex < names.size();
    if (!known)
        qWarning("%s row %u: profile index %d is not one of the %d channels; no channel selected", ZOL_CODE_POSITION,
            unsigned(m_id), state.selectedIndex, int(names.size()));
    // With three names, indexes 0 to 2 are accepted, while 3 or -1 falls back to entry 0.
    m_selection->setCurrentIndex(known ? state.selectedIndex : 0);
    if (known && state.selectedIndex > 0) {
        m_rightButton->setEnabledForReason(true, kNotSelected);
        m_leftButton->setEnabledForReason(true, kNotSelected);
    }
    // Must come last: passing through entry 0 while the list was refilled has set the state to 1,
    // which would otherwise replace the profile's ear state.
    setState(known ? state.earState : 1);
}

void RadioChannel::deleteProfile()
{
    ChannelName none;
    none.lineBreak = 15;
    ChannelState state;
    state.earState = 1;
    // The list keeps one unnamed entry instead of becoming empty, so that index 0 still exists.
    setProfile({ none }, state);
}

int RadioChannel::selectedChannelIndex() const
{
    // -1 stands both for a missing list and for a list without a current entry.
    return m_selection ? m_selection->currentIndex() : -1;
}

void RadioChannel::setCurrentIndex(int index)
{
    if (m_selection)
        m_selection->setCurrentIndex(index);
}

void RadioChannel::selectChannel(unsigned index)
{
    if (!m_selection)
        return;
    // Noted before the change, because the slot that runs inside setCurrentIndex reports it as the
    // old index.
    m_previousIndex = quint32(m_selection->currentIndex());
    m_selection->setCurrentIndex(int(index));
}

void RadioChannel::setButtonsSelectable(bool selectable)
{
    getSumChannelButton()->setEnabledForReason(selectable, kNotSelected);
    getVoiceChannelButton()->setEnabledForReason(selectable, kNotSelected);
}

void RadioChannel::onChannelChange(QString)
{
    qDebug() << ZOL_CODE_POSITION;
    const int index = m_selection->currentIndex();
    if (index == -1)
        return;
    // Coming from "no channel", the buttons are released first; if the new index is 0 as well,
    // they are disabled again below.
    if (m_previousIndex == 0)
        setButtonsSelectable(true);
    if (index != 0) {
        // From entry 2 to entry 5 this reports (m_id, 2, 5); only then does 5 become the previous
        // index for the next change.
        emit channelSelected(m_id, m_previousIndex, rcid_t(index));
        m_previousIndex = quint32(index);
        connectToHosts();
        return;
    }
    setState(1);
    setButtonsSelectable(false);
    emit channelSelected(m_id, m_previousIndex, 0);
    m_previousIndex = 0;
    // Takes away a traffic or EW colour left from the channel just given up.
    m_selection->restoreColor();
    connectToHosts();
}

void RadioChannel::connectToHosts()
{
    clear();
    connectChannelToHosts(selectedChannelString());
}

void RadioChannel::removeController(const QString& host)
{
    CommunicationChannel::removeController(host);
    // With no controller left, the loop in onActivityChanged finds nothing to override the idle
    // passed here, so the list's colour is restored.
    if (m_controllers.isEmpty())
        onActivityChanged(QString(), CHANNEL_ACTIVITY_IDLE);
}

void RadioChannel::onConfigChannelValueChanged(
    const QString& channel, const QString& host, quint16 port, ConfigKey::VALUE_CHANGE_TYPE type)
{
    CommunicationChannel::onConfigChannelValueChanged(channel, host, port, type);
    // The tree's deletion takes the host's controllers of this channel: the last one gone leaves
    // no speech to show.
    if (type == ConfigKey::VALUE_DELETED && m_controllers.isEmpty())
        onActivityChanged(QString(), CHANNEL_ACTIVITY_IDLE);
}

void RadioChannel::onActivityChanged(QString name, ChannelActivity state)
{
    qDebug() << ZOL_CODE_POSITION << name << int(state);
    if (!isComplete())
        return;
    // The reported state is only the starting value. If one controller reports idle while another
    // still has normal traffic, the row stays in the traffic colour.
    ChannelActivity shown = state;
    for (const QSharedPointer<RadioController>& controller : qAsConst(m_controllers)) {
        if (controller->activity() == CHANNEL_ACTIVITY_NORMAL)
            shown = CHANNEL_ACTIVITY_NORMAL;
        if (controller->activity() == CHANNEL_ACTIVITY_EW) {
            shown = CHANNEL_ACTIVITY_EW;
            // Without leaving the loop, a later controller with normal traffic would overwrite EW.
            break;
        }
    }
    m_activity = shown;
    switch (shown) {
    case CHANNEL_ACTIVITY_IDLE:
        m_selection->restoreColor();
        break;
    case CHANNEL_ACTIVITY_NORMAL:
        m_selection->setTrafficColor();
        break;
    case CHANNEL_ACTIVITY_EW:
        m_selection->setEwColor();
        break;
    }
}

void RadioChannel::restoreDefaultState()
{
    if (!isComplete())
        return;
    restoreDefaultColours(m_selection);
}

void RadioChannel::swap(RadioChannel* other)
{
    if (!other || !isComplete() || !other->isComplete())
        return;
    // Blocks what the two rows emit, such as channelSelected, until the function returns. The
    // lists are objects of their own and are not covered by these blockers.
    const QSignalBlocker blockThis(this);
    const QSignalBlocker blockOther(other);
    m_selection->swap(*other->m_selection);
    other->m_selection->setCurrentIndex(int(m_previousIndex));
    other->m_previousIndex = m_previousIndex;
    getVoiceChannelButton()->swap(*other->getVoiceChannelButton());
    getSumChannelButton()->swap(*other->getSumChannelButton());
}

void RadioChannel::mute(bool on)
{
    qDebug() << ZOL_CODE_POSITION << m_id << on;
    // Reaches the controllers the row has at this moment; the setting is not stored here for ones
    // that are added later.
    for (const QSharedPointer<RadioController>& controller : qAsConst(m_controllers))
        controller->mute(on);
}

void RadioChannel::setTrafficColor(const QColor& colour)
{
    if (m_selection)
        m_selection->setTrafficColor(colour);
}

void RadioChannel::setEwColor(const QColor& colour)
{
    if (m_selection)
        m_selection->setEwColor(colour);
}
