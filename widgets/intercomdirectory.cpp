/*
 * Keeps the directory list in step with presence messages and conference events. Free or busy
 * lives in the row itself, as an icon and as an int in Qt::UserRole; setState writes both, and
 * onItemClicked reads the int to decide whether a click is reported. Rows are found by their text,
 * so the name serves as the key. If the form has no list, m_userList stays null and the operations
 * on it do nothing.
 */
#include "intercomdirectory.h"

#include "logtext.h"
#include "panelform_p.h"
#include "workstationhelpers.h"

#include <QEvent>
#include <QGroupBox>
#include <QListWidget>

IntercomDirectory::IntercomDirectory(QWidget* parent)
    : QWidget(parent)
{
    setupUi();
    m_busyIcon = QIcon(QStringLiteral(":/cross.png"));
    m_idleIcon = QIcon(QStringLiteral(":/empty.png"));
    if (m_userList)
        connect(m_userList, &QListWidget::itemClicked, this, &IntercomDirectory::onItemClicked);
}

void IntercomDirectory::setupUi()
{
    loadPanelForm(this, QStringLiteral("intercomdirectory.ui"));
    m_userList = formChild<QListWidget>(this, "userList");
    formChild<QGroupBox>(this, "groupBox");
}

void IntercomDirectory::retranslateUi()
{
    if (auto* box = findChild<QGroupBox*>(QStringLiteral("groupBox")))
        box->setTitle(tr("Telefonbuch"));
}

void IntercomDirectory::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslateUi();
    QWidget::changeEvent(event);
}

void IntercomDirectory::setState(int row, ItemState state)
{
    qDebug("%s %d", ZOL_CODE_POSITION, int(state));
    // A value outside the enum leaves the row's icon and stored state as they were.
    if (state != Idle && state != Busy)
        return;
    QListWidgetItem* item = m_userList->item(row);
    item->setIcon(state == Idle ? m_idleIcon : m_busyIcon);
    item->setData(Qt::UserRole, int(state));
}

void IntercomDirectory::setStateOfAll(const QStringList& names, ItemState state)
{
    // Sets each row whose text equals a name exactly; names that are not listed are skipped.
    for (const QString& name : names)
        for (int row = 0; m_userList && row < m_userList->count(); ++row)
            if (m_userList->item(row)->text() == name)
                setState(row, state);
}

void IntercomDirectory::blockUsers(QStringList list)
{
    setStateOfAll(list, Busy);
}

void IntercomDirectory::unblockUsers(QStringList list)
{
    setStateOfAll(list, Idle);
}

void IntercomDirectory::onDialOut(QStringList list)
{
    setStateOfAll(list, Busy);
}

void IntercomDirectory::onItemClicked(QListWidgetItem* item)
{
    // A click on a busy row is dropped here, since the item itself stays clickable.
    if (item && item->data(Qt::UserRole).toInt() == Idle)
        emit userSelected(item->text());
}

void IntercomDirectory::addUser(const QString& name, const QString& presence)
{
    qDebug("%s %s %s", ZOL_CODE_POSITION, logText(name).constData(), logText(presence).constData());
    if (name.isEmpty() || !m_userList)
        return;
    // Letter case is ignored only here: with "Anna" listed, "anna" is not added. updateUser and
    // removeUser compare exactly, so they need the name as it is listed.
    for (int row = 0; row < m_userList->count(); ++row)
        if (m_userList->item(row)->text().compare(name, Qt::CaseInsensitive) == 0)
            return;
    m_userList->addItem(name);
    // The state must be set before sorting: count() - 1 is the new row only until sortItems moves
    // it.
    setState(m_userList->count() - 1, presence == QLatin1String("idle") ? Idle : Busy);
    m_userList->sortItems(Qt::AscendingOrder);
}

void IntercomDirectory::updateUser(const QString& name, const QString& presence)
{
    qDebug("%s %s %s", ZOL_CODE_POSITION, logText(name).constData(), logText(presence).constData());
    if (name.isEmpty() || !m_userList)
        return;
    for (int row = 0; row < m_userList->count(); ++row) {
        if (m_userList->item(row)->text() == name) {
            // Any presence other than "idle", an empty one included, shows the user as busy.
            setState(row, presence == QLatin1String("idle") ? Idle : Busy);
            return;
        }
    }
}

void IntercomDirectory::removeUser(const QString& name)
{
    for (int row = 0; m_userList && row < m_userList->count(); ++row) {
        if (m_userList->item(row)->text() == name) {
            // takeItem hands the item's ownership to the caller, so it must be deleted here.
            delete m_userList->takeItem(row);
            return;
        }
    }
}

void IntercomDirectory::cleanUp()
{
    if (m_userList)
        m_userList->clear();
}
