#pragma once

#include "intercom/ChooseEwInterface.h"
#include "intercom/Interface.h"
#include "shell/ProfileContext.h"
#include "shell/ZolWorkstation.h"
#include "streams/LocalDeleter.h"
#include "streams/StreamManager.h"
#include "streams/TextOverlayItemManager.h"

#include "widgets/channeltypes.h"
#include "widgets/streammapping.h"

#include "NTPRange.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class PlaybackSession;
class RcpSocket;

namespace workstation {

class SessionManager;
class SessionManagerTestAccess;

// One row of the remote-control command table.
struct RcpCommandRow
{
    using Handler = void (SessionManager::*)(const std::vector<QString>& args);

    const char* word;
    // Bit n set: n arguments pass the dispatcher; AnyCount: the handler checks the count itself.
    quint64 allowedCounts;
    // The one argument that may hold CR, LF or NUL (a script text); -1 for none.
    int freeTextArgument;
    Handler handler;
};

constexpr quint64 AnyCount = ~quint64(0);

// The remote-control server of the workstation and the owner of its parts. Clients connect to the
// listening socket of main(); each gets the greeting, then every reply and state line goes to
// every client. Command words are matched case-insensitively against the command table; each
// family of commands has its handlers in a source file of its own (SessionManager*.cpp).
//
// It owns the workstation's parts, built in member order and destroyed in reverse: the controller
// links, the EW choice, the local deleter, the stream mapping, the main window, the stream manager
// and the profile context. When the last client is gone, the profile context is closed.
//
// Lives in the GUI thread, like everything it owns; takes no locks.
class SessionManager : public QObject
{
    Q_OBJECT

public:
    explicit SessionManager(QObject* parent = nullptr);
    ~SessionManager() override;

    ZolWorkstation* mainWindow() { return &m_mainWindow; }
    int clientCount() const { return int(m_clients.size()); }

    // The rows in table order.
    static const std::vector<RcpCommandRow>& commandTable();
    // The row whose word equals the command word in any letter case; null when none does.
    static const RcpCommandRow* findCommand(const QString& word);

public slots:
    void onNewClientConnection(int descriptor);
    // The panels' changes as protocol lines (connected through ZolWorkstation::connectPanels).
    void onBalanceChanged(int balance);
    void onVolumeChanged(int volume);
    void onFrequencyChanged(int frequency);
    void onHighpassFilterToggled(bool enabled);
    void onLowpassFilterToggled(bool enabled);
    void onNotchFilterToggled(bool enabled);
    void onSumChannelSet(int dir);
    void onChannelStateChanged(rcid_t id, const QString& name, int state);
    // Declared for the controller links' channel activity; nothing connects it.
    void onChannelStateChanged(const QString& channel, ChannelActivity state);
    // Sends one line to every client, in the order of the calls; dropped without a client.
    void sendMessage(const QString& msg);
    void aboutToQuit();

private slots:
    void onClientDisconnect();
    void onRcpCommand(const QString& token, const std::vector<QString>& args);
    void onLocalSessionState(const QString& session, bool state);
    void onGlobalSessionState(const QString& session, bool state);
    // Time-line queries (SessionManagerTimeline.cpp).
    void onLocalStreamList(const QString& session, const QStringList& streamList);
    void onGlobalStreamList(const QString& session, const QStringList& streamList);
    void playbackSessionState(bool bState);
    void onTimeLine(const QStringList& timeline);
    void onUpdateTimeLine(const QString& updateInfo);
    void doPendingTimelineRequests();
    // The merged spans of the stream's tracks, raw NTP values "begin-end"; empty without a request.
    QStringList getTimeLine(const QString& stream);
    // What the controller links report, as remote-control lines (SessionManagerDeviceCommands.cpp).
    void onEcmSelected(bool eloka);
    void onEcmReleased();
    void onEwSignalList(const QStringList& list);
    void onEwSignalStateList(const QStringList& list);
    void onAbsolutePtzPosition(const QString& ptzPos);
    void onEwSelected(const QString& channel, const QString& stream);
    void onEwReleased(const QString& channel, const QString& stream);
    // A controller's error as "500" line; not connected: the controllers' errors stay in the log.
    void onEcmError(const QString& msg);
    void onEventList(const QStringList& events);

private:
    // One track of a time-line query: its own playback session and what it last reported.
    struct TimelineTrack
    {
        PlaybackSession* session = nullptr; // owned
        bool pending = true;
        QList<NTPRange> ranges;
    };
    // One stream's time-line query, keyed by the stream id as the client gave it.
    struct TimelineRequest
    {
        QMap<QString, TimelineTrack> tracks; // by track name, "cam/video:0"
        NTPRange range;
        int mode = 1; // 1 one answer, 2 answer and updates
        bool answered = false;
    };
    friend class SessionManagerTestAccess;

    // Commands of the server core.
    void help(const std::vector<QString>& args);
    void keepAlive(const std::vector<QString>& args);
    void closeClient(const std::vector<QString>& args);
    void terminate(const std::vector<QString>& args);
    // The rows whose family is not built yet.
    void notImplemented(const std::vector<QString>& args);
    // Time-line queries.
    void queryTimelineCommand(const std::vector<QString>& args);
    void queryTimeline(const QString& stream, int mode, const NTPRange& range);
    void sendTimelineList(const QString& stream, const QStringList& spans);
    // Drops a track's session from inside its own signal: blocked now, deleted later.
    static void releaseTimelineSession(PlaybackSession* session);
    // The request and track whose session sent the signal being handled.
    bool findTimelineSender(QString* stream, QString* track);

    // The controller links' signals to the slots above.
    void connectControllerLinks();
    // Record and device control (SessionManagerDeviceCommands.cpp).
    void recordControlCommand(const std::vector<QString>& args);
    void deviceControlCommand(const std::vector<QString>& args);
    // Stream or device (argument 0, trimmed) and the control text to every controller.
    void forwardControl(const std::vector<QString>& args, void (Interface::*control)(const QString&, const QString&));
    // Query, EW-selection, import and local-delete commands (SessionManagerQueryCommands.cpp).
    void queryAbsolutePtzCommand(const std::vector<QString>& args);
    void deleteLocalStreamCommand(const std::vector<QString>& args);
    void chooseImportCommand(const std::vector<QString>& args);
    void releaseImportCommand(const std::vector<QString>& args);
    void getEloKaListCommand(const std::vector<QString>& args);
    void queryEloKaCommand(const std::vector<QString>& args);
    void chooseEloKaCommand(const std::vector<QString>& args);
    void releaseEloKaCommand(const std::vector<QString>& args);
    void queryEventStateCommand(const std::vector<QString>& args);
    // A command past its checks: the refusal of the first that failed, else "455 COMMAND NOT
    // STATEVALID" without a user profile, else "200 OK" and true.
    bool accepted(const QString& refusal);
    // A list reply: the header, the entries as they are, the end line; one message.
    void sendList(const QString& header, const QStringList& entries);

    // The user-profile flag that the commands needing a profile test ("455 COMMAND NOT STATEVALID").
    bool userProfileSet() const { return m_profileContext.m_userProfileSet; }

    // Profile, volume and filter commands (SessionManagerProfileCommands.cpp).
    void setUserProfile(const std::vector<QString>& args);
    void switchContext(const std::vector<QString>& args);
    void deleteAllProfiles(const std::vector<QString>& args);
    void setRtProfile(const std::vector<QString>& args);
    void deleteRtProfile(const std::vector<QString>& args);
    void setAnnouncementProfile(const std::vector<QString>& args);
    void deleteAnnouncementProfile(const std::vector<QString>& args);
    void setAudioProfile(const std::vector<QString>& args);
    void setVolume(const std::vector<QString>& args);
    void setBalance(const std::vector<QString>& args);
    void setNotchFilterFreq(const std::vector<QString>& args);
    void setFilterState(const std::vector<QString>& args);
    // SetVolume, SetBalance and SetNotchFilterFreq: the headset (1) and a value in the range.
    void setHeadsetValue(const std::vector<QString>& args, int minimum, int maximum, void (ZolWorkstation::*apply)(int));
    // The 218 line of every video dialog state left after its profiles were dropped.
    void deleteVideoProfiles();
    // The invalid-name report of the names the subtree of the user context does not know.
    void sendInvalidNames(const QSet<QString>& names, const QString& subtree);

    // Stream, script and overlay commands (SessionManagerStreamCommands.cpp).
    void chooseStreamCommand(const std::vector<QString>& args);
    void releaseStreamCommand(const std::vector<QString>& args);
    void chooseStreamOverviewCommand(const std::vector<QString>& args);
    void streamControlCommand(const std::vector<QString>& args);
    void getStreamListCommand(const std::vector<QString>& args);
    void setStreamOverlayTextCommand(const std::vector<QString>& args);
    void defineStreamNameMappingCommand(const std::vector<QString>& args);
    void resetStreamNameMappingCommand(const std::vector<QString>& args);
    void setScriptCommand(const std::vector<QString>& args);
    void releaseScriptCommand(const std::vector<QString>& args);
    void scriptControlCommand(const std::vector<QString>& args);
    // Video profile, dialog profile and time-zone commands (SessionManagerVideoProfileCommands.cpp).
    void setVideoProfileCommand(const std::vector<QString>& args);
    void deleteVideoProfileCommand(const std::vector<QString>& args);
    void setVideoDialogProfileCommand(const std::vector<QString>& args);
    void deleteVideoDialogProfileCommand(const std::vector<QString>& args);
    void setTimeZoneCommand(const std::vector<QString>& args);
    void setAudioDialogProfileCommand(const std::vector<QString>& args);
    // The 218 lines of the dialog states a profile command returned.
    void sendDialogStates(const QStringList& states);
    // The end of a command whose arguments were read: the error when there is one, else 455
    // without a user profile, else "200 OK" and then act, so that its lines follow the reply.
    void replyThenAct(const QString& error, const std::function<void()>& act);

    // A message of several lines (one LF between them) to every client.
    void sendLines(const QStringList& lines);
    // Whether the sender was a client (now removed).
    bool removeClient(QObject* sender);
    bool admits(int descriptor);
    QString withoutUserContext(const QString& name) const;

    // In the order they connected: every broadcast walks it.
    std::vector<RcpSocket*> m_clients;
    QMap<QString, TimelineRequest> m_timelineRequests;
    Interface m_interface;
    ChooseEwInterface m_chooseEwInterface;
    LocalDeleter m_localDeleter;
    StreamMapping m_streamMapping;
    ZolWorkstation m_mainWindow;
    StreamManager m_streamManager;
    ProfileContext m_profileContext;
    // Only checks that an overlay template of a name exists.
    TextOverlayItemManager m_overlayTemplates;
};

} // namespace workstation
