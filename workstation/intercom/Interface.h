#pragma once

#include "widgets/channeltypes.h"

#include "ConfigKey.h"

#include <QByteArray>
#include <QHash>
#include <QHostInfo>
#include <QList>
#include <QMap>
#include <QObject>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>

class Controller;

// The workstation's links to the media servers of the user's active channels: one Controller
// (without a media session) per host and port named under "ActiveRtChannels",
// "ActiveAnnouncementChannels", "ActiveVideoChannels", "ActiveAVChannels" and "ActiveTestChannels"
// of the current user context, kept in step with the configuration tree while its connection is
// up. Passes the remote-control requests for EW signals, events, camera positions, recording,
// device control and overlay texts to the right controllers and reports their answers as signals.
// A mode-2 EW-state or event query goes on for the controllers made later (after the configuration
// service came back, or for a new user context): each is asked at its first session. Host names
// of the tree are registered with InterfaceHostManager once they have been looked up off the GUI
// thread.
//
// GUI thread only. Controllers are deleted at once when their entry goes, never from inside one
// of their signals.
class Interface : public QObject
{
    Q_OBJECT

public:
    explicit Interface(QObject* parent = nullptr);
    ~Interface() override;

    // Drops every controller, then follows the subtrees of the current user context.
    void start();
    // Drops every controller and stops following the configuration.
    void stop();
    void setPriority(int priority);
    // Asks the first voice controller holding the channel (any voice controller without one); an
    // empty ewSignalList at once when there is none.
    void getEwSignalList(const QString& channel);
    void getEwSignalList();
    void queryEwSignals(int mode);
    void releaseEwSignals(const QString& channel);
    // An event is taken when its name matches the filter, which the caller compiled and checked
    // (anchored at both ends for a match of the whole name, with its limits).
    void queryEventState(const QRegularExpression& filter, int mode);
    void queryAbsolutePtz(const QString& stream, int mode);
    void controlRecord(const QString& stream, const QString& command);
    void controlDevice(const QString& device, const QString& command);
    // False when no video controller holds the stream.
    bool setOverlayText(const QString& stream, const QString& text, const QByteArray& data);

signals:
    void ewReleased();
    void ewReleased(const QString& channel, const QString& stream);
    void ewSelected(bool eloka);
    void ewSignalList(const QStringList& list);
    void ewSignalStateList(const QStringList& list);
    void ewError(const QString& msg);
    void channelActivityChanged(const QString& channel, ChannelActivity state);
    void eventList(const QStringList& list);
    void ptzPositionUpdate(const QString& ptzPos);
    void recordInfo(const QString& info);
    void deviceControlInfo(const QString& info);

public slots:
    // Input events of the video side, one event text.
    void onEventList(const QString& events);

protected slots:
    void onConfigConnectionChanged(bool connected);
    void onConfigValueChanged(const QString& name, const QString& value, ConfigKey::VALUE_CHANGE_TYPE type);
    void onSessionInitDone();
    void onSessionFailed();
    void onUpdateEwSignalState();
    void onEventList(const QStringList& events);
    void onAbsolutePtzPosition(const QString& ptzPos);
    void onDelayedUpdateEwSignalState();

private slots:
    void onHostFound(const QHostInfo& info);

private:
    struct ControllerInfo
    {
        std::shared_ptr<Controller> controller;
        bool voiceChannels = false;
        bool videoChannels = false;
        QStringList channels;
        // Made while a mode-2 query runs: asked at its first session.
        bool owesEwStateQuery = false;
        bool owesEventQuery = false;
    };

    struct PtzQuery
    {
        int mode = 0; // 1 ask once, 2 ask on every new session until a position arrives
        bool positionReceived = false;
    };

    void init(const ConfigKey& key, bool voice, bool video);
    void addController(const QString& channel, const QString& host, quint16 port, bool voice, bool video);
    void removeController(const QString& channel, const QString& host, quint16 port);
    void clear();
    void sendSignalStateList(bool force);
    void sendPtzQueries();
    Controller* createController(const QString& channel, const QString& host, quint16 port);
    ControllerInfo* infoOf(const QObject* controller);
    void registerHost(const QString& host);

    // Ordered by host, then port: the order of the EW signal-state rows and of the controller a
    // list request asks.
    QMap<QString, QMap<quint16, ControllerInfo>> m_controllers;
    ConfigKey m_config;
    int m_priority = 0;
    QStringList m_signalStateList;
    QTimer m_delayedUpdateTimer;
    QRegularExpression m_eventFilter;
    int m_eventQueryCount = 0;
    QMap<QString, PtzQuery> m_ptzQueries;
    bool m_followEwStates = false; // the last EW-state query had mode 2
    bool m_followEvents = false; // the last event query had mode 2
    QHash<int, QString> m_hostLookups; // host names by lookup id
};
