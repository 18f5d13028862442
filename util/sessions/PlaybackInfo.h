#pragma once

#include "ConfigKey.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <map>

class PlaybackSession;

// The directory of playback server sessions of one user context: follows the server sessions
// announced under "ActivePlaybackSessions/<context>/<session>/<controller>" (value: the control
// port), keeps one list session per server session to learn its streams, and tells which server
// session to use for a stream. A selection ("S@controller+S2@controller2") limits it to those
// server sessions; "LOCAL@localhost" is the private playback server of this workstation.
// Lives in the thread that creates it, with its sessions.
class PlaybackInfo : public QObject
{
    Q_OBJECT

public:
    struct _PLAYBACK_SESSION
    {
        bool stale = false;
        QString key;
        PlaybackSession* session = nullptr; // owned
    };

    PlaybackInfo();
    ~PlaybackInfo() override;

    // May be called again, for example for another user context: the directory is rebuilt.
    void init(const QString& context, const QString& selection);
    void createPlaybackSessions();
    // Appends every stream id that a ready session of the directory offers, each once.
    void getStreamList(QStringList& list) const;
    // The least used ready server session that offers streamId ("name/substream"); false when
    // none does or when the id has no single '/'.
    bool getPlaybackSessionParams(const QString& streamId, QString& streamName, QString& substreamId,
        QString& sessionName, QString& host, quint16& port) const;
    void shutdown();

    // The host part of a controller description "host[:anything]".
    static QString getHostNameFromControllerDesc(const QString& desc);

signals:
    void serverSessionState(const QString& session, bool bState);
    void onStreamList(const QString& session, const QStringList& streamList);

private slots:
    void onConfigAvailable(bool connected);
    void activePlaybackServerSessionsChanged(
        const QString& valueName, const QString& value, ConfigKey::VALUE_CHANGE_TYPE vct);
    void onServerSessionStateChanged(bool bState);
    void onStreamListReceived(const QStringList& streamList);

private:
    // One server of the context's tree: server session, controller and control port.
    struct ServerValue
    {
        QString session;
        QString controller;
        quint16 port = 0;
    };

    void startSession(const QString& key, const QString& sessionName, const QString& host, quint16 port);
    void removeSession(const QString& key);
    QString keyOfSender() const;
    // The selection items naming that server session and controller, compared without case.
    QStringList matchingItems(const QString& serverSession, const QString& controller) const;
    // Starts the sessions of those items (only those that exist, when existingOnly); an empty
    // sessionName takes the item's own server session name.
    void startMatchingItems(const QString& serverSession, const QString& controller,
        const QString& sessionName, quint16 port, bool existingOnly);
    QList<ServerValue> serverValues() const;
    static quint16 privatePlaybackPort();

    QString m_context;
    QString m_selection;
    ConfigKey m_key;
    std::map<QString, _PLAYBACK_SESSION> m_sessions;
    bool m_signalsConnected = false;
};
