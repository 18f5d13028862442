/*
 * Turns the profile's announcement groups into a menu and the chosen action back into a channel or
 * group signal. createMenu gives each action its (group, channel) pair as data; onAction, reached
 * by a click or directly after a rebuild, stores that pair in m_index, shows its text in the box's
 * single item and emits. m_groups must match the menu, since an index is resolved against it, and
 * channelAt turns an index out of range into null. Signals carry configuration names; the mapping
 * changes displayed text only.
 */
#include "menucombobox.h"

#include "menulabel.h"
#include "streammapping.h"
#include "workstationhelpers.h"

#include <QAction>
#include <QDebug>
#include <QWidgetAction>

namespace {

// Registered when the library is loaded, so that form loaders and queued connections know the name.
const int channelIndexMetaType = qRegisterMetaType<MenuComboBox::ChannelIndex>("MenuComboBox::ChannelIndex");

// Removes one line break at most: "A\n\n" becomes "A\n", and breaks inside the text stay.
QString withoutTrailingLineBreak(QString text)
{
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text;
}

} // namespace

MenuComboBox::MenuComboBox(QWidget* parent)
    : ColorComboBox(parent)
    , m_menu(this)
{
    connect(&m_menu, &QMenu::triggered, this, &MenuComboBox::onAction);
    m_menu.setFont(explicitFont());
}

QFont MenuComboBox::explicitFont() const
{
    // A font whose size comes from its parent changes with the parent; the menu's and the labels'
    // must not.
    QFont copy = font();
    // Setting the size to its own value looks idle, but it marks the size as explicitly set in the
    // QFont, which stops inheritance from replacing it. A font sized in pixels has a point size of
    // -1 and is left alone.
    if (copy.pointSize() > 0)
        copy.setPointSize(copy.pointSize());
    return copy;
}

void MenuComboBox::setProfile(const QList<AnnouncementGroup>& groups, const ChannelState& state)
{
    createMenu(groups, ChannelIndex(state.selectedIndex, state.subChannelIndex));
}

void MenuComboBox::deleteProfile()
{
    clearMenu();
    // Both indexes are reset, so that no entry of the deleted profile remains as the previous one
    // for a later swap.
    m_index = ChannelIndex(0, 0);
    m_previousIndex = ChannelIndex(0, 0);
    emit channelSelected(QString());
}

void MenuComboBox::setStreamMapping(StreamMapping* mapping)
{
    // Without this the former mapping's changed() would go on rebuilding the menu. Setting a
    // mapping does not rebuild by itself; the texts follow at the next changed() or profile.
    if (m_streamMapping)
        disconnect(m_streamMapping, nullptr, this, nullptr);
    m_streamMapping = mapping;
    if (mapping)
        connect(mapping, &StreamMapping::changed, this, &MenuComboBox::onStreamMappingChanged);
}

void MenuComboBox::onStreamMappingChanged()
{
    if (m_groups.isEmpty())
        return;
    // The copy is needed: createMenu takes the groups by reference and empties m_groups before it
    // reads them.
    const QList<AnnouncementGroup> groups = m_groups;
    createMenu(groups, m_index);
}

const ChannelName* MenuComboBox::channelAt(const ChannelIndex& index) const
{
    if (index.first < 0 || index.first >= m_groups.size())
        return nullptr;
    const QList<ChannelName>& channels = m_groups.at(index.first).channels;
    if (index.second < 0 || index.second >= channels.size())
        return nullptr;
    return &channels.at(index.second);
}

QString MenuComboBox::mapped(const QString& name) const
{
    return m_streamMapping ? m_streamMapping->displayName(name) : name;
}

QString MenuComboBox::currentChannelOrGroup() const
{
    const ChannelName* channel = channelAt(m_index);
    return channel ? channel->name : QString();
}

bool MenuComboBox::isGroup(const ChannelIndex& index) const
{
    // Index 0 of a group with several channels stands for the whole group. With three channels in
    // group 2, (2, 0) is a group while (2, 1) and (2, 2) are sub-channels.
    return index.second == 0 && index.first >= 0 && index.first < m_groups.size()
        && m_groups.at(index.first).channels.size() > 1;
}

QString MenuComboBox::displayName(const ChannelIndex& index) const
{
    if (isGroup(index))
        return m_groups.at(index.first).name.displayName();
    const ChannelName* channel = channelAt(index);
    return channel ? channel->displayName(mapped(channel->name)) : QString();
}

void MenuComboBox::swap(MenuComboBox& other)
{
    ColorComboBox::swap(other);
    // The own index is saved before it is overwritten. With this box at (1, 0) and the other's
    // previous index (0, 2), this box ends at (0, 2) with (1, 0) as previous, and a swap called on
    // the other box can then pick up (1, 0). The text is looked up in this box's own groups.
    m_previousIndex = m_index;
    m_index = other.m_previousIndex;
    setItemText(0, displayName(m_index));
}

const AnnouncementGroup* MenuComboBox::findGroup(const QString& name) const
{
    for (const AnnouncementGroup& group : m_groups) {
        // A group with one channel is a plain item, not a group entry, and is skipped even if its
        // name matches.
        if (group.channels.size() != 1 && group.name.name == name)
            return &group;
    }
    return nullptr;
}

void MenuComboBox::setColor()
{
    QPalette yellow = m_menu.palette();
    yellow.setBrush(QPalette::Active, QPalette::Window, QColor(255, 255, 0));
    yellow.setBrush(QPalette::Active, QPalette::Button, QColor(255, 255, 0));
    m_menu.setPalette(yellow);
    // Submenus built later take over the colour too, because addSubmenu copies the menu's palette.
    for (QMenu* submenu : qAsConst(m_submenus))
        submenu->setPalette(yellow);
}

void MenuComboBox::showPopup()
{
    m_menu.popup(mapToGlobal(QPoint(0, height() + 1)));
}

void MenuComboBox::hidePopup()
{
    QComboBox::hidePopup();
}

void MenuComboBox::clearMenu()
{
    QComboBox::clear();
    m_groups.clear();
    m_menu.clear();
    m_submenus.clear();
    // One empty item must exist at all times, since onAction and swap write the selection's text
    // into item 0.
    addItem(QString());
    setCurrentIndex(0);
}

QAction* MenuComboBox::addPlainItem(const QString& text)
{
    // The label needs no parent: setDefaultWidget passes it to the action, which belongs to m_menu
    // and is deleted when the menu is cleared.
    auto* label = new MenuLabel;
    label->setIndent(20);
    label->setMargin(5);
    label->setPalette(palette());
    label->setFont(explicitFont());
    label->setText(withoutTrailingLineBreak(text));
    auto* action = new QWidgetAction(&m_menu);
    action->setDefaultWidget(label);
    m_menu.addAction(action);
    m_menu.addSeparator();
    return action;
}

QMenu* MenuComboBox::addSubmenu(const QString& title)
{
    QMenu* submenu = m_menu.addMenu(withoutTrailingLineBreak(title));
    submenu->setPalette(m_menu.palette());
    submenu->setFont(explicitFont());
    m_submenus << submenu;
    m_menu.addSeparator();
    return submenu;
}

void MenuComboBox::createMenu(const QList<AnnouncementGroup>& groups, const ChannelIndex& select)
{
    clearMenu();
    m_groups = groups;
    QAction* selected = nullptr;
    QAction* first = nullptr;
    for (int g = 0; g < m_groups.size(); ++g) {
        const AnnouncementGroup& group = m_groups.at(g);
        QList<QAction*> actions;
        if (group.channels.size() == 1) {
            const QString text = mapped(group.channels.first().name);
            qDebug() << ZOL_CODE_POSITION << text;
            actions << addPlainItem(text);
        } else {
            // A group without channels also comes here and gets a submenu with the group action
            // alone.
            QMenu* submenu = addSubmenu(group.name.name);
            actions << submenu->addAction(group.name.name);
            // Starts at 1 because the group action already stands for channel 0; thus an action's
            // position in the list equals its channel index.
            for (int i = 1; i < group.channels.size(); ++i)
                actions << submenu->addAction(mapped(group.channels.at(i).name));
        }
        for (int i = 0; i < actions.size(); ++i) {
            const ChannelIndex index(g, i);
            actions.at(i)->setData(QVariant::fromValue(index));
            if (index == select)
                selected = actions.at(i);
            if (g == 0 && i == 0)
                first = actions.at(i);
        }
    }
    // A found action is not enough: the action of a group without channels can match the index,
    // yet no channel lies behind it. If (0, 0) names no channel either, the null action makes
    // onAction report an empty channel.
    if (!selected || !channelAt(select)) {
        qWarning("%s the profile's entry (%d, %d) names no channel of the menu: %s", ZOL_CODE_POSITION, select.first,
            select.second, channelAt(ChannelIndex(0, 0)) ? "(0, 0) instead" : "no channel");
        selected = channelAt(ChannelIndex(0, 0)) ? first : nullptr;
    }
    // Called directly instead of through the menu, so that the selection is reported even when the
    // index is the same as before.
    onAction(selected);
}

void MenuComboBox::onAction(QAction* action)
{
    // Moves on with each call, so choosing the same entry twice leaves both indexes equal.
    m_previousIndex = m_index;
    const QVariant data = action ? action->data() : QVariant();
    // A null action, or one without an index as data, counts as (0, 0).
    m_index = data.userType() == channelIndexMetaType ? data.value<ChannelIndex>() : ChannelIndex(0, 0);
    setItemText(0, displayName(m_index));
    if (isGroup(m_index)) {
        const AnnouncementGroup& group = m_groups.at(m_index.first);
        QStringList subChannels;
        for (int i = 1; i < group.channels.size(); ++i)
            subChannels << group.channels.at(i).name;
        emit groupSelected(group.name.name, subChannels);
    } else {
        const ChannelName* channel = channelAt(m_index);
        emit channelSelected(channel ? channel->name : QString());
    }
}
