#pragma once

#include "streams/LocalRecord.h"

#include "shell/VideoDialogProfile.h"
#include "shell/VideoGroup.h"

#include "NTPRange.h"
#include "NTPTimestamp.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

class StreamMapping;

namespace workstation {

class PresentationGroup;

// The video side as the remote-control server sees it: one presentation group per video dialog id
// and the local record pseudo group for "LOCAL_RECORD". The command handlers, the profile states
// and the script handler call in here; each call goes to the group of its dialog id, and a stream
// that no group holds is answered with its stream state 3. The groups' state signals come back
// out as the numbered stream lines (rcpMessage), which the server sends to every client.
//
// Dialog ids are compared exactly; the operations marked "trimmed" trim them first. One per
// process, GUI thread only; every connection to the groups is a direct call, so a line goes out
// while the group is still emitting.
class StreamManager : public QObject
{
    Q_OBJECT

public:
    explicit StreamManager(StreamMapping* mapping, QObject* parent = nullptr);
    ~StreamManager() override;

    // Trimmed; nothing without a group.
    void setVideoProfile(const QString& dialog, const QList<VideoGroup>& groups);
    // "*" or trimmed; returns the dialog states.
    QStringList deleteVideoProfile(const QString& dialog);
    // Trimmed profile dialog id; creates the group with its dialog when there is none.
    void setDialogProfile(const VideoDialogProfile& profile);
    // Trimmed; closes the group's dialog and releases its streams; returns the dialog states.
    QStringList deleteDialog(const QString& dialog);
    void chooseImport(const QString& dialog, const QString& path, bool recursive);
    void releaseImport(const QString& dialog);

    // The dialog id as received; "LOCAL_RECORD" goes to the local record.
    void chooseStream(const QString& dialog, const QString& stream, bool mute, bool pint, bool scripted,
        bool keepPlayer);
    void chooseStreamOverview(const QString& dialog, const VideoGroup& group);
    void releaseStream(const QString& dialog, const QString& stream);

    // StreamControl: the dialog id as received, then the stream id ("*" or containing "*": any
    // group that holds something).
    void rewindSingleStep(const QString& dialog, const QString& stream);
    void forwardSingleStep(const QString& dialog, const QString& stream);
    void adjustCamera(const QString& dialog, const QString& stream, const QString& control);
    void positionRelative(const QString& dialog, const QString& stream, double seconds);
    void pint(const QString& dialog, const QString& stream, int on);
    void setSpeed(const QString& dialog, const QString& stream, int speed);
    void hideTextOverlay(const QString& dialog, const QString& tmpl, const QString& stream);
    void adjustVolumeFactor(const QString& dialog, const QString& stream, double factor);
    void showTextOverlay(const QString& dialog, const QString& tmpl, const QString& stream);
    void mute(const QString& dialog, const QString& stream, int on);
    void pause(const QString& dialog, const QString& stream);
    void stop(const QString& dialog, const QString& stream);
    void sendInfo(const QString& dialog, const QString& stream);
    void play(const QString& dialog, const QString& stream, int speed);
    void positionAbsolute(const QString& dialog, const QString& stream, double unixSeconds);
    void setPositionUpdateInterval(const QString& dialog, const QString& stream, int ms);
    void setMode(const QString& dialog, const QString& stream, int mode, double from, double to);

    // After the TimeZone singleton changed: every dialog's tiles write their time anew.
    void setTimeZone();
    // One group with its dialog per child group of the settings group "VideoWindows".
    void createDialogs();
    QStringList getVideoDialogStates();

    // For the profile states and tests.
    QSharedPointer<PresentationGroup> group(const QString& dialog) const { return m_groups.value(dialog); }
    QStringList dialogIds() const { return m_groups.keys(); }
    LocalRecord& localRecord() { return m_localRecord; }

signals:
    void rcpMessage(const QString& message);
    void playbackSessionReady(const QString& name, bool valid);
    void endOfRangeReached(const QString& name);
    void updateScriptPosition(const QString& name, const NTPTimestamp& pos);
    void inputEvent(const QString& msg);
    void dialogClosed(const QString& name);

public slots:
    void setEnabled(bool enabled);
    void refreshMuteState();
    void onScriptedChooseStream(const QString& dialog, const QString& stream, bool mute, bool pint, bool keepPlayer);
    void onStartScript(const QString& dialog, const QString& stream, int interval, double volumeFactor, int speed);
    void onStopScript(const QString& dialog, bool removeAudioChannels);
    void onPauseScript(const QString& dialog);
    void onScriptPosition(const QString& dialog, const QString& stream, const NTPTimestamp& pos);
    void onSetRange(const QString& dialog, const QString& stream, const NTPRange& range);
    void onReleaseScript(const QString& dialog);

private slots:
    void onDialogClosed(const QString& groupName);
    void onStreamRangeChanged(const QString& device, const QString& stream, double start, double stop);
    void onStreamPosChanged(const QString& device, const QString& stream, double pos);
    void onStreamSpeedChanged(const QString& device, const QString& stream, int speed);
    void onStreamMuteStateChanged(const QString& device, const QString& stream, bool mute);
    void onStreamVolumeChangedLegacy(const QString& device, const QString& stream, double volumeFactor);
    void onStreamVolumeChangedUser(const QString& device, const QString& stream, int volumedB);
    void onStreamStateChanged(const QString& device, const QString& stream, int state);
    void onStreamModeChanged(const QString& device, const QString& stream, bool playBreaks, bool modeEnabled);
    void onMenuStateChanged(const QString& device, const QString& group, const QString& states);
    void onImportState(const QString& file, int state);
    void onMuteStateChanged();

private:
    using GroupPointer = QSharedPointer<PresentationGroup>;

    GroupPointer createGroup(const QString& name, bool createDialog);
    // The stream control rule: the group whose verb the stream reaches, or null after the stream
    // state 3 line.
    GroupPointer controlTarget(const QString& dialog, const QString& stream);
    // The group of a trimmed dialog id, or null.
    GroupPointer trimmedGroup(const QString& dialog) const;
    // After a choice: an empty group releases all with its dialog, or leaves the table without.
    void dropIfEmpty(const QString& dialog, const GroupPointer& group);
    // The suffix of the lines of the group that sent the handled signal; none for anything else.
    QString senderSuffix() const;
    // The 223 line with the ids as received and no suffix.
    void sendStreamState3(const QString& dialog, const QString& stream);
    void sendStateLine(const QString& device, const QString& stream, const QString& suffix, int state);

    StreamMapping* m_mapping;
    QHash<QString, GroupPointer> m_groups;
    LocalRecord m_localRecord;
};

} // namespace workstation
