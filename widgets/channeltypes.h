#pragma once

// The values in which the workstation hands operator profiles to the audio panels. Signal and slot
// signatures name rcid_t and ChannelActivity by these names.

#include <QList>
#include <QString>
#include <QtGlobal>

#include <vector>

// A channel's id inside one panel, 1 to n in form order.
typedef quint32 rcid_t;

// Speech activity on a channel.
enum ChannelActivity
{
    CHANNEL_ACTIVITY_IDLE = 0,
    CHANNEL_ACTIVITY_NORMAL = 1,
    CHANNEL_ACTIVITY_EW = 2
};

// A channel or group name as configured, with where it breaks onto a second line and the initial
// operator volume.
struct ChannelName
{
    QString name;
    int lineBreak = 15; // 0 to 15
    int volume = 0; // dB, -50 to +20

    // The name with "\n" inserted at the line break when that lies inside it.
    QString displayName() const;
    // The same break applied to another text (a display name from the StreamMapping).
    QString displayName(const QString& text) const;
};

// One row of a panel.
struct ChannelState
{
    int selectedIndex = 0; // the selector's entry (announcement rows: the group)
    int subChannelIndex = 0; // announcement rows: the channel inside the group
    int earState = 1; // 1 no ear, 2 left, 3 right, 4 both

    // 1 + left + 2 x right.
    static int earStateOf(bool left, bool right);
    bool leftEar() const { return earState == 2 || earState == 4; }
    bool rightEar() const { return earState == 3 || earState == 4; }
};

struct AnnouncementGroup
{
    ChannelName name;
    QList<ChannelName> channels;
};

// The announcement profile; the announcement panel owns it once handed over.
struct AnnouncementState
{
    QList<AnnouncementGroup> groups;
    std::vector<ChannelState> states; // one per announcement row, in id order
};
