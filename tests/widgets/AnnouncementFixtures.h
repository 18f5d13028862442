#pragma once

// What the announcement suites share: a profile of groups, the rows of "announcement.ui" built by a
// form loader through the staged plug-in, the rows' reports as texts, and the menu's colours.
#include "widgets/announcementchannel.h"
#include "widgets/channeltypes.h"
#include "widgets/menucombobox.h"
#include "widgets/plaintextedit.h"

#include "QStringPrinter.h"

#include "Configuration.h"

#include <QAction>
#include <QFile>
#include <QMenu>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QUiLoader>
#include <QWidget>

#include <memory>

namespace AnnouncementFixtures {

inline ChannelName channel(const char* name, int lineBreak = 15)
{
    ChannelName made;
    made.name = QString::fromUtf8(name);
    made.lineBreak = lineBreak;
    return made;
}

// 0 the no-selection entry (an empty name), 1 "Gruppe" (s1, s2, s3), 2 "solo", 3 "Paar" (p1, p2),
// 4 "zwei". A group's own channel entry carries the group's name.
inline QList<AnnouncementGroup> groups()
{
    return {
        { channel(""), { channel("") } },
        { channel("Gruppe"), { channel("Gruppe"), channel("s1"), channel("s2"), channel("s3") } },
        { channel("Solo"), { channel("solo") } },
        { channel("Paar"), { channel("Paar"), channel("p1"), channel("p2") } },
        { channel("Zwei"), { channel("zwei") } },
    };
}

inline ChannelState state(int group, int sub, int ear)
{
    ChannelState made;
    made.selectedIndex = group;
    made.subChannelIndex = sub;
    made.earState = ear;
    return made;
}

// "announcement.ui" of the installation in use, loaded by a loader that finds the plug-in on the
// library paths (PanelForms puts the staged one there).
inline std::unique_ptr<QWidget> loadRowsForm()
{
    QFile file(Configuration::getUiDirectory() + QStringLiteral("/announcement.ui"));
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    QUiLoader loader;
    return std::unique_ptr<QWidget>(loader.load(&file));
}

inline QList<AnnouncementChannel*> rowsOf(QWidget* form)
{
    QList<AnnouncementChannel*> rows = form->findChildren<AnnouncementChannel*>();
    for (int i = 0; i < rows.size(); ++i)
        rows.at(i)->setId(rcid_t(i + 1));
    return rows;
}

// The action of the row's menu for (group, channel).
inline QAction* menuAction(AnnouncementChannel* row, int group, int channelIndex)
{
    QList<QAction*> actions = row->menu()->menu()->actions();
    for (QMenu* submenu : row->menu()->submenus())
        actions += submenu->actions();
    for (QAction* action : actions) {
        if (action->data().isValid()
            && action->data().value<MenuComboBox::ChannelIndex>() == MenuComboBox::ChannelIndex(group, channelIndex))
            return action;
    }
    return nullptr;
}

// The Base colour the menu's overlay shows.
inline QColor menuColour(AnnouncementChannel* row)
{
    return row->menu()->overlay()->palette().color(QPalette::Active, QPalette::Base);
}

// The reports of rows, as texts in emission order.
class RowReports : public QObject
{
public:
    void follow(AnnouncementChannel* row)
    {
        connect(row, &AnnouncementChannel::groupSelected, this,
            [this](rcid_t id, QString old, QString group, QStringList subs) {
            events << QStringLiteral("group %1 %2>%3 [%4]").arg(id).arg(old, group, subs.join(QLatin1Char(',')));
        });
        connect(row, &AnnouncementChannel::channelSelected, this, [this](rcid_t id, QString old, QString now) {
            events << QStringLiteral("channel %1 %2>%3").arg(id).arg(old, now);
        });
        connect(row, &CommunicationChannel::sendingGranted, this, [this](rcid_t id) { add("granted", id); });
        connect(row, &CommunicationChannel::sendingDenied, this, [this](rcid_t id) { add("denied", id); });
        connect(row, &CommunicationChannel::sendingError, this, [this](rcid_t id) { add("error", id); });
    }
    QStringList take()
    {
        const QStringList taken = events;
        events.clear();
        return taken;
    }

    QStringList events;

private:
    void add(const char* what, rcid_t id) { events << QStringLiteral("%1 %2").arg(QLatin1String(what)).arg(id); }
};

} // namespace AnnouncementFixtures
