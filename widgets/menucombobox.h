#pragma once

#include "channeltypes.h"
#include "colorcombobox.h"

#include <QList>
#include <QMenu>
#include <QMetaType>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <utility>

class QAction;
class StreamMapping;

// The channel selector of an announcement row: a ColorComboBox that always holds one item, the
// current selection, and opens a menu of the profile's announcement groups instead of a list. A
// group with one channel entry is a plain item; a group with more is a submenu whose first action
// selects the whole group (groupSelected with the names of its sub-channels) and whose further
// actions select one sub-channel (channelSelected). Channel items show the StreamMapping's display
// names; without a mapping the configured names.
//
// Every profile or mapping change rebuilds the menu and reports the selected entry again. An entry
// to select that names no item selects (0, 0) when that names a channel, else reports an empty
// channel; both with a warning.
//
// GUI thread only.
class MenuComboBox : public ColorComboBox
{
    Q_OBJECT

public:
    // (group index, channel index inside the group); travels as QAction data. Qt knows the pair
    // type (with its pair conversion); the library registers "MenuComboBox::ChannelIndex" as its
    // name when it is loaded.
    typedef std::pair<int, int> ChannelIndex;

    explicit MenuComboBox(QWidget* parent = nullptr);

    // Builds the menu and selects (selected index, sub-channel index).
    void setProfile(const QList<AnnouncementGroup>& groups, const ChannelState& state);
    // Empties the menu, selects (0, 0) and reports an empty channel.
    void deleteProfile();
    // Lent, not owned; its changed() rebuilds the menu.
    void setStreamMapping(StreamMapping* mapping);

    // The configuration name of the current entry (a whole group: the group's own channel); empty
    // without groups.
    QString currentChannelOrGroup() const;
    bool isGroup(const ChannelIndex& index) const;
    QString displayName(const ChannelIndex& index) const;
    // Palettes, enabled state and item index change places; this box then shows the other's
    // previous entry. Emits nothing.
    void swap(MenuComboBox& other);
    // The first group of several (or no) channel entries with that name.
    const AnnouncementGroup* findGroup(const QString& name) const;
    // The menus in opaque yellow.
    void setColor();

    void showPopup() override;
    void hidePopup() override;

    ChannelIndex index() const { return m_index; }
    ChannelIndex previousIndex() const { return m_previousIndex; }
    QMenu* menu() { return &m_menu; }
    const QList<QMenu*>& submenus() const { return m_submenus; }

signals:
    void groupSelected(QString channel, QStringList subChannels);
    void channelSelected(QString channel);

private slots:
    void onAction(QAction* action);
    void onStreamMappingChanged();

private:
    void clearMenu();
    void createMenu(const QList<AnnouncementGroup>& groups, const ChannelIndex& select);
    QAction* addPlainItem(const QString& text);
    QMenu* addSubmenu(const QString& title);
    // The entry's channel, or null when the index names none.
    const ChannelName* channelAt(const ChannelIndex& index) const;
    QString mapped(const QString& name) const;
    QFont explicitFont() const;

    QList<AnnouncementGroup> m_groups;
    ChannelIndex m_index { 0, 0 };
    ChannelIndex m_previousIndex { 0, 0 };
    QMenu m_menu;
    QList<QMenu*> m_submenus;
    QPointer<StreamMapping> m_streamMapping;
};
