/*
 * Shows the members of an intercom call and the buttons to dial and hang up. Each row keeps its
 * state as item data next to a matching icon, and a shared timer makes invited rows blink by
 * swapping two states. Members are identified by their row text alone. The button presses are only
 * passed on as signals; the owner reports the progress of the call back through the slots, which
 * change row states, button texts and the leader field.
 */
#include "intercomcontrol.h"

#include "blinktimer.h"
#include "colorlineedit.h"
#include "logtext.h"
#include "panelform_p.h"
#include "workstationhelpers.h"

#include <QEvent>
#include <QGroupBox>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QTimer>

IntercomControl::IntercomControl(QWidget* parent)
    : QWidget(parent)
{
    setupUi();
    m_icons[Unconnected] = QIcon(QStringLiteral(":/empty.png"));
    m_icons[Connected] = QIcon(QStringLiteral(":/checked.png"));
    m_icons[Invited] = QIcon(QStringLiteral(":/ycheckmark.png"));
    // Looks like Unconnected but is a state of its own, so an invited member in its blank phase is
    // not taken for one who was never called.
    m_icons[InvitedBlank] = QIcon(QStringLiteral(":/empty.png"));
    if (m_dialButton)
        connect(m_dialButton, &QPushButton::clicked, this, &IntercomControl::dialClicked);
    if (m_hangupButton)
        connect(m_hangupButton, &QPushButton::clicked, this, &IntercomControl::hangupClicked);
    // Last, so that the icons are in place before the first tick.
    startBlinking();
}

IntercomControl::~IntercomControl()
{
    stopBlinking();
}

void IntercomControl::setupUi()
{
    // The form has to be loaded before its widgets can be found by object name.
    loadPanelForm(this, QStringLiteral("intercomcontrol.ui"));
    m_userList = formChild<QListWidget>(this, "userList");
    m_leader = formChild<ColorLineEdit>(this, "leader");
    m_dialButton = formChild<QPushButton>(this, "dialButton");
    m_hangupButton = formChild<QPushButton>(this, "hangupButton");
    formChild<QGroupBox>(this, "groupBox");
}

void IntercomControl::retranslateUi()
{
    if (auto* box = findChild<QGroupBox*>(QStringLiteral("groupBox")))
        box->setTitle(tr("Interkommunikation"));
    if (m_dialButton)
        m_dialButton->setText(tr("Wählen"));
    if (m_hangupButton)
        m_hangupButton->setText(tr("Auflegen"));
}

void IntercomControl::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslateUi();
    QWidget::changeEvent(event);
}

// Call once until stopBlinking: with two connections each tick would swap the states twice and the
// rows would stand still.
void IntercomControl::startBlinking()
{
    connect(BlinkTimer::getInstance(), &QTimer::timeout, this, &IntercomControl::blinkUpdate);
}

// Cuts only this panel's connection; the timer itself runs on for its other users.
void IntercomControl::stopBlinking()
{
    disconnect(BlinkTimer::getInstance(), &QTimer::timeout, this, &IntercomControl::blinkUpdate);
}

void IntercomControl::blinkUpdate()
{
    if (!m_userList)
        return;
    for (int row = 0; row < m_userList->count(); ++row) {
        // The state is read once per row, so a row changes at most once per tick.
        const int state = stateOf(row);
        if (state == Invited)
            setState(row, InvitedBlank);
        else if (state == InvitedBlank)
            setState(row, Invited);
    }
}

// Keeps icon and stored state in step, so states should be changed only through here. The range
// check guards the index into m_icons. The row must exist: callers take it from rowOf, from a loop
// over the list or from a fresh addItem.
void IntercomControl::setState(int row, ItemState state)
{
    if (state < Unconnected || state > InvitedBlank)
        return;
    QListWidgetItem* item = m_userList->item(row);
    item->setIcon(m_icons[state]);
    item->setData(Qt::UserRole, int(state));
}

// toInt gives 0 for missing data, so this relies on Unconnected being 0.
int IntercomControl::stateOf(int row) const
{
    // A row without state data (a new participant) counts as unconnected.
    return m_userList->item(row)->data(Qt::UserRole).toInt();
}

// Exact, case-sensitive match; with equal names the first row wins. Gives -1 when the name or the
// list is missing.
int IntercomControl::rowOf(const QString& name) const
{
    for (int row = 0; m_userList && row < m_userList->count(); ++row)
        if (m_userList->item(row)->text() == name)
            return row;
    return -1;
}

void IntercomControl::updateButtonEnabledState()
{
    const bool members = m_userList && m_userList->count() > 0;
    if (m_dialButton)
        m_dialButton->setEnabled(members);
    if (m_hangupButton)
        m_hangupButton->setEnabled(members);
}

// A toggle: a listed name is removed, any other is added. True means the name is in the list now.
bool IntercomControl::addRemoveUser(const QString& name)
{
    if (!m_userList)
        return false;
    const int row = rowOf(name);
    if (row >= 0) {
        // takeItem hands the item over to the caller, so it has to be deleted here.
        delete m_userList->takeItem(row);
        qDebug("%s remove %s", ZOL_CODE_POSITION, logText(name).constData());
        updateButtonEnabledState();
        return false;
    }
    qDebug("%s add %s", ZOL_CODE_POSITION, logText(name).constData());
    m_userList->addItem(name);
    // addItem appends, so the new row is the last one; this holds only while sorting is off in the
    // list.
    setState(m_userList->count() - 1, Unconnected);
    updateButtonEnabledState();
    return true;
}

// True means the user is still a listed member. False covers a disabled panel, an empty or unknown
// name, and a user just removed for being "idle".
bool IntercomControl::updateUser(const QString& name, const QString& presence)
{
    if (!isEnabled() || name.isEmpty())
        return false;
    const int row = rowOf(name);
    if (row < 0)
        return false;
    if (presence == QLatin1String("idle")) {
        delete m_userList->takeItem(row);
        return false;
    }
    return true;
}

// Connected rows keep their state. A row in its blank phase goes back to the visible one, so all
// invited rows blink in step from here.
void IntercomControl::onDialOut()
{
    for (int row = 0; m_userList && row < m_userList->count(); ++row) {
        const int state = stateOf(row);
        if (state == Unconnected || state == InvitedBlank)
            setState(row, Invited);
    }
}

// Leaving the two invited states is what ends the blinking of the row. Unknown names are ignored.
void IntercomControl::invitationAccepted(const QString& name)
{
    const int row = rowOf(name);
    if (row >= 0)
        setState(row, Connected);
}

// The row gets no icon or state, so blinkUpdate passes over it until another call sets one.
void IntercomControl::onNewParticipant(const QString& name)
{
    if (m_userList)
        m_userList->addItem(name);
}

QStringList IntercomControl::getConferenceMembers() const
{
    QStringList names;
    for (int row = 0; m_userList && row < m_userList->count(); ++row)
        names << m_userList->item(row)->text();
    return names;
}

// Both invited states are left out, so only members not yet called are returned.
QStringList IntercomControl::getUnconnectedConferenceMembers() const
{
    QStringList names;
    for (int row = 0; m_userList && row < m_userList->count(); ++row)
        if (stateOf(row) == Unconnected)
            names << m_userList->item(row)->text();
    return names;
}

int IntercomControl::getNumConferenceMembers() const
{
    return m_userList ? m_userList->count() : 0;
}

// Only the texts turn to accept and decline; the buttons still emit dialClicked and hangupClicked,
// so the receiver has to know which call stage applies. Declining is possible at once, while
// accepting is enabled by onInvitation, together with the leader's name.
void IntercomControl::onIncomingConnection()
{
    if (m_userList)
        m_userList->clear();
    if (m_leader)
        m_leader->blink(true);
    if (m_dialButton)
        m_dialButton->setText(tr("Annehmen"));
    if (m_hangupButton) {
        m_hangupButton->setText(tr("Ablehnen"));
        m_hangupButton->setEnabled(true);
    }
}

void IntercomControl::onInvitation(const QString& name)
{
    if (m_leader)
        m_leader->setText(name);
    if (m_dialButton) {
        m_dialButton->setText(tr("Annehmen"));
        m_dialButton->setEnabled(true);
    }
}

// Dialling is disabled here, while the hang-up button keeps its enabled state.
void IntercomControl::onPrepareConference()
{
    if (m_dialButton) {
        m_dialButton->setText(tr("Wählen"));
        m_dialButton->setEnabled(false);
    }
    if (m_hangupButton)
        m_hangupButton->setText(tr("Auflegen"));
}

void IntercomControl::onConference()
{
    if (m_leader)
        m_leader->blink(false);
}

// Both buttons end up disabled, which matches updateButtonEnabledState for the emptied list.
void IntercomControl::cleanUp()
{
    qDebug("%s", ZOL_CODE_POSITION);
    if (m_leader) {
        m_leader->blink(false);
        m_leader->clear();
    }
    if (m_dialButton) {
        m_dialButton->setText(tr("Wählen"));
        m_dialButton->setEnabled(false);
    }
    if (m_hangupButton) {
        m_hangupButton->setText(tr("Auflegen"));
        m_hangupButton->setEnabled(false);
    }
    if (m_userList)
        m_userList->clear();
}

void IntercomControl::setBlinkColor(const QColor& colour)
{
    if (m_leader)
        m_leader->setBlinkColor(colour);
}

void IntercomControl::restoreDefaultState()
{
    // click() acts like a press by the user and so emits hangupClicked, but does nothing while the
    // button is disabled, as it is after cleanUp.
    if (m_hangupButton)
        m_hangupButton->click();
    // Read on each call, so a changed setting takes effect here; without one the colour is yellow.
    const QString name = getSettings()->value(QStringLiteral("AudioWindow/intercomBlinkColor"), QStringLiteral("#FFFF00")).toString();
    setBlinkColor(QColor(name));
}
