#pragma once

#include "communicationchannel.h"

#include <QColor>
#include <QHash>
#include <QString>
#include <QStringList>

class MenuComboBox;
class StreamMapping;

// One row of the announcement panel, on the form "announcementchannel.ui": a channel row whose
// selector is a MenuComboBox of the profile's announcement groups and whose servers come from
// "ActiveAnnouncementChannels". A single channel or sub-channel is one stream; a whole group
// selects every one of its sub-channels as streams. The row keeps one activity entry per stream,
// holds a controller per server of every stream (a server that carries several streams gets one
// per stream, each replaced or removed on its own), colours its selector by the streams' speech
// activity and reports each selection with the one before it (groupSelected, channelSelected).
//
// Every grant, denial and error of every controller is reported at once; the row does not wait
// for all streams of a group.
//
// GUI thread only.
class AnnouncementChannel : public CommunicationChannel
{
    Q_OBJECT

public:
    struct ActivityState
    {
        ChannelActivity activity = CHANNEL_ACTIVITY_IDLE;
        bool granted = false;
    };

    explicit AnnouncementChannel(QWidget* parent = nullptr);

    // Fills the menu and selects the state's entry (reported at once); an index below 1 disables
    // both buttons for "disableNotSelected" and leaves them as they are, otherwise the ear state is
    // applied.
    void setProfile(const QList<AnnouncementGroup>& groups, const ChannelState& state);
    // Ear state 1, no selection (reported as an empty channel), no controllers.
    void deleteProfile();
    void setStreamMapping(StreamMapping* mapping);
    // This row takes over the other row's previous selection, and the two exchange their buttons'
    // states; reported once both are done.
    void swap(AnnouncementChannel* other);
    // Received audio of every controller off, or back to the buttons.
    void mute(bool on);

    void restoreDefaultState() override;
    QString selectedChannelString() override;

    void setTrafficColor(const QColor& colour);
    void setEwColor(const QColor& colour);

    MenuComboBox* menu() const { return m_menu; }
    QString channel() const { return m_channel; }
    QStringList subChannels() const { return m_subChannels; }
    QHash<QString, ActivityState> activityTable() const { return m_activity; }

signals:
    void groupSelected(rcid_t id, QString oldChannel, QString channel, QStringList subChannels);
    void channelSelected(rcid_t id, QString oldChannel, QString channel);

protected slots:
    void onConfigValueChanged(QString name, QString value, ConfigKey::VALUE_CHANGE_TYPE type) override;
    void onGroupSelected(QString group, QStringList subChannels);
    void onChannelSelected(QString channel);
    void onActivityChanged(QString channel, ChannelActivity activity) override;
    void onGranted(QString channel) override;
    void onDenied(QString channel) override;
    void onError(QString channel) override;

protected:
    void connectToHosts() override;

private:
    void resetActivityTable();
    // The entry of the stream a controller's client id ("<user>/<stream>") names, added when missing.
    ActivityState& entryOf(const QString& clientId);
    bool anyActivity(ChannelActivity activity) const;
    bool anyActive() const;

    MenuComboBox* m_menu = nullptr;
    QString m_channel;
    QStringList m_subChannels;
    QString m_previousChannel;
    QStringList m_previousSubChannels;
    QHash<QString, ActivityState> m_activity;
};
