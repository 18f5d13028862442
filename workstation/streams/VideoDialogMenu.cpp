// The video dialog's context menu, built from its video profile, with the process-wide tile budget,
// and the camera steering by the operator's input on its tiles.
#include "streams/CameraCommands.h"
#include "streams/VideoDialog.h"
#include "streams/VideoPlayer.h"

#include "widgets/streammapping.h"
#include "widgets/workstationhelpers.h"

#include <QAction>
#include <QCursor>
#include <QSettings>

#include <algorithm>

namespace {

const QChar kSeparator(7); // between group and stream in an entry's data

// The tiles reserved by all menus of the process.
int s_menuTileCount = 0;

} // namespace

// The number of parts tells the kind of entry: a group without streams gives one part, a submenu
// entry gives two. The entry for a whole group ends with the separator, and split() keeps empty
// parts, so its second part exists but is empty.
QStringList VideoDialog::dataParts(const QAction* action)
{
    return action->data().toString().split(kSeparator);
}

// Searches from the back, so of groups with the same name the last one counts. The pointer leads
// into m_profile and holds until the profile is replaced.
workstation::VideoGroup* VideoDialog::findGroup(const QString& name)
{
    for (auto it = m_profile.rbegin(); it != m_profile.rend(); ++it)
        if (it->name == name)
            return &*it;
    return nullptr;
}

void VideoDialog::setProfile(const QList<workstation::VideoGroup>& profile)
{
    qDebug("%s %s %d", ZOL_CODE_POSITION, qUtf8Printable(m_name), profile.size());
    // Must come before the menus are torn down: the number of tiles to give back is counted from
    // the entries of the reserved menu, not stored.
    releaseMenuReservation();
    m_profile = profile;
    m_topActions.clear();
    // The submenus go later: one may be open right now.
    for (QMenu* menu : m_groupMenus)
        menu->deleteLater();
    m_groupMenus.clear();
    m_menu.clear();
    for (const workstation::VideoGroup& group : m_profile) {
        const QString shownName = m_mapping ? m_mapping->displayName(group.name) : group.name;
        if (group.streams.isEmpty()) {
            QAction* action = m_menu.addAction(shownName);
            action->setData(group.name);
            m_topActions.append(action);
            continue;
        }
        // The title stays the raw group name even with a mapping, because chooseOverviewEntry()
        // and setMenuState() find the submenu by comparing its title with the group.
        QMenu* menu = m_menu.addMenu(group.name);
        m_groupMenus.append(menu);
        QAction* whole = menu->addAction(group.name);
        whole->setData(group.name + kSeparator);
        m_topActions.append(whole);
        QStringList listed;
        for (const QString& stream : group.streams) {
            // An empty stream would look like the whole-group entry, and a duplicate would make
            // tilesOf() count its tile twice.
            if (stream.isEmpty() || listed.contains(stream))
                continue;
            listed.append(stream);
            QAction* entry = menu->addAction(m_mapping ? m_mapping->displayName(stream) : stream);
            entry->setData(group.name + kSeparator + stream);
        }
    }
}

void VideoDialog::onStreamMappingChanged()
{
    setProfile(m_profile);
}

void VideoDialog::changeMenuTileCount(int delta)
{
    // Clamped at zero, so a surplus release cannot enlarge the budget. The sync() below writes the
    // count out at once instead of at some later time.
    s_menuTileCount = std::max(0, s_menuTileCount + delta);
    QSettings* settings = getSettings();
    settings->setValue(QStringLiteral("CurrentVideoDialogs"), s_menuTileCount);
    settings->sync();
}

int VideoDialog::tilesOf(const QMenu* menu) const
{
    // The dialog's own menu stands for one group without streams, so one tile. In a submenu the
    // first entry is the whole group, not a stream: 4 streams make 5 actions, hence 4 tiles.
    return menu == &m_menu ? 1 : menu->actions().size() - 1;
}

void VideoDialog::releaseMenuReservation()
{
    if (!m_reservedMenu)
        return;
    changeMenuTileCount(-tilesOf(m_reservedMenu));
    m_reservedMenu = nullptr;
}

void VideoDialog::onRightClick()
{
    qDebug("%s rightClick %s", ZOL_CODE_POSITION, sender() ? sender()->metaObject()->className() : "(none)");
    if (m_menu.actions().isEmpty())
        return;
    int free = getSettings()->value(QStringLiteral("MaximumVideoDialogs"), 24).toInt() - s_menuTileCount;
    // This dialog's own tiles count as free, since onAction() gives them back before it reserves
    // anew. With a maximum of 24 and 20 reserved, 4 of them here, free becomes 8.
    if (m_reservedMenu)
        free += tilesOf(m_reservedMenu);
    // The 1 allows for the whole-group entry: with 8 free, a submenu of 8 streams has 9 actions
    // and stays enabled, one of 9 streams does not. The reserved submenu stays enabled regardless,
    // so that its mark can be taken off.
    for (QMenu* menu : m_groupMenus)
        menu->setEnabled(menu->actions().size() <= free + 1 || menu == m_reservedMenu);
    m_menu.popup(QCursor::pos());
}

void VideoDialog::onAction(QAction* action)
{
    m_overviewTimer.stop();
    qDebug("%s %s %s", ZOL_CODE_POSITION, qUtf8Printable(m_name), qUtf8Printable(action->data().toString()));
    const QStringList parts = dataParts(action);
    // The icon itself records the mark, so it is read before the loops below clear it. The test
    // counts on m_emptyIcon being null.
    const bool marked = !action->icon().isNull();
    releaseMenuReservation();
    for (QAction* top : m_topActions)
        top->setIcon(m_emptyIcon);
    for (QMenu* menu : m_groupMenus) {
        menu->setIcon(m_emptyIcon);
        for (QAction* entry : menu->actions())
            entry->setIcon(m_emptyIcon);
    }
    // Choosing a marked entry again switches it off: the " 0" state goes out under the name kept
    // from the last choice, and nothing new is reserved.
    if (marked) {
        emit menuReleaseStream(QStringLiteral("*"));
        emit menuStateChanged(m_menuStateName + QStringLiteral(" 0"), QString());
        return;
    }
    if (parts.size() == 1) {
        if (!m_topActions.contains(action))
            return;
        const QString group = parts.front();
        changeMenuTileCount(1);
        m_reservedMenu = &m_menu;
        m_menuStateName = group;
        // Marked before the signals: their receivers may rebuild the menu, deleting the entry.
        action->setIcon(m_checkedIcon);
        const workstation::VideoGroup* chosen = findGroup(group);
        const bool mute = chosen && chosen->mute;
        // A receiver of the first signal may delete the dialog; the guard then prevents the second
        // emit. The mute flag is copied beforehand because chosen points into a profile that a
        // receiver may replace.
        const QPointer<VideoDialog> alive(this);
        emit menuStateChanged(group + QStringLiteral(" 1"), QString());
        if (alive)
            emit menuChooseStream(group, mute);
        return;
    }
    chooseOverviewEntry(parts.at(0), parts.at(1));
}

void VideoDialog::chooseOverviewEntry(const QString& group, const QString& stream)
{
    // Menu marks and the reservation first, the signals last: their receivers may change the
    // profile and so the menu.
    QStringList states;
    for (QAction* top : qAsConst(m_topActions)) {
        const QStringList topParts = dataParts(top);
        if (topParts.size() < 2 || topParts.at(0) != group)
            continue;
        QString entryStates;
        for (QMenu* menu : qAsConst(m_groupMenus)) {
            if (menu->title() != group)
                continue;
            m_reservedMenu = menu;
            menu->setIcon(m_checkedIcon);
            for (QAction* entry : menu->actions()) {
                const QStringList entryParts = dataParts(entry);
                const QString entryStream = entryParts.value(1);
                if (entryStream == stream)
                    entry->setIcon(m_secondMarkIcon);
                if (entryStream.isEmpty())
                    continue;
                // With streams a and b, choosing b gives "{a} 0 {b} 1 ", and choosing the whole
                // group gives "{a} 1 {b} 1 ".
                if (stream.isEmpty())
                    entryStates += QStringLiteral("{%1} 1 ").arg(entryStream);
                else
                    entryStates += QStringLiteral("{%1} %2 ").arg(entryStream, entryStream == stream ? QStringLiteral("1") : QStringLiteral("0"));
            }
        }
        top->setIcon(m_checkedIcon);
        states.append(QLatin1Char('{') + entryStates + QLatin1Char('}'));
    }
    if (m_reservedMenu)
        changeMenuTileCount(tilesOf(m_reservedMenu));
    m_menuStateName = QLatin1Char('{') + group + QLatin1Char('}');
    const QString stateName = m_menuStateName;
    const workstation::VideoGroup* found = findGroup(group);
    // A copy, because the pointer from findGroup() no longer holds once a receiver replaces the
    // profile between two signals.
    const workstation::VideoGroup chosen = found ? *found : workstation::VideoGroup();
    const QPointer<VideoDialog> alive(this);
    for (const QString& entryStates : qAsConst(states)) {
        if (alive)
            emit menuStateChanged(stateName + QStringLiteral(" 1"), entryStates);
        if (alive)
            emit menuChooseStreamOverview(chosen, stream);
    }
}

// Marks entries and reports their states without reserving tiles or choosing a stream. In a single
// view the given stream gets state 1 and the others 0; otherwise the group's streams all get 1.
void VideoDialog::setMenuState(const QString& group, const QString& stream, bool singleView)
{
    qDebug("%s %s %s %s", ZOL_CODE_POSITION, qUtf8Printable(group), qUtf8Printable(stream),
        singleView ? "true" : "false");
    for (QAction* top : m_topActions) {
        if (dataParts(top).at(0) != group)
            continue;
        for (QMenu* menu : m_groupMenus) {
            if (menu->title() != group)
                continue;
            menu->setIcon(m_checkedIcon);
            QString states;
            for (QAction* entry : menu->actions()) {
                const QStringList parts = dataParts(entry);
                if (parts.size() >= 2 && parts.at(1) == stream) {
                    states += QStringLiteral("{%1} 1 ").arg(stream);
                    entry->setIcon(singleView ? m_secondMarkIcon : m_emptyIcon);
                } else if (!parts.value(1).isEmpty()) {
                    states += QStringLiteral("{%1} %2 ").arg(parts.at(1), singleView ? QStringLiteral("0") : QStringLiteral("1"));
                }
            }
            emit menuStateChanged(QLatin1Char('{') + group + QStringLiteral("} 1"), states);
        }
    }
}

void VideoDialog::updateMenuEntry(const QString& name, const QString& stream, int state)
{
    qDebug("%s %s %s %d", ZOL_CODE_POSITION, qUtf8Printable(name), qUtf8Printable(stream), state);
}

// -- Camera steering: every command goes to the tile that had the input.

VideoPlayer* VideoDialog::senderTile() const
{
    // sender() is set just while a slot runs from a signal. Without one, or with another kind of
    // object, this gives null, and sendCamera() drops the command.
    return qobject_cast<VideoPlayer*>(sender());
}

void VideoDialog::sendCamera(VideoPlayer* tile, const QString& command)
{
    if (tile && !command.isEmpty())
        tile->adjustCamera(command);
}

void VideoDialog::panView(const QPoint& pos, VideoPlayer* tile)
{
    // Checked here as well as in sendCamera(), because the arguments already read from the tile.
    if (tile)
        sendCamera(tile, CameraCommands::click(pos, tile->size(), tile->estimateVideoSize()));
}

void VideoDialog::panView(const QPoint& pos)
{
    panView(pos, senderTile());
}

void VideoDialog::zoom(int delta, VideoPlayer* tile)
{
    sendCamera(tile, CameraCommands::wheel(delta));
}

void VideoDialog::zoom(int delta)
{
    zoom(delta, senderTile());
}

void VideoDialog::onJoystickMove(const QPoint& offset, VideoPlayer* tile)
{
    sendCamera(tile, CameraCommands::drag(offset));
}

void VideoDialog::onJoystickMove(const QPoint& offset)
{
    onJoystickMove(offset, senderTile());
}

void VideoDialog::onJoystickMoveScale(const QPoint& offset, double scale)
{
    sendCamera(senderTile(), CameraCommands::pinch(offset, scale));
}

void VideoDialog::onJoystickStop(VideoPlayer* tile)
{
    sendCamera(tile, QStringLiteral("MOVE stop"));
}

void VideoDialog::onJoystickStop()
{
    onJoystickStop(senderTile());
}

void VideoDialog::onScaled(double scaleFactor)
{
    sendCamera(senderTile(), CameraCommands::scale(scaleFactor));
}
