#pragma once

#include "ConfigKey.h"

#include <QList>
#include <QObject>
#include <QString>

#include <memory>

class Controller;
class QTimer;

// Puts a chosen EW signal on a voice-radio or announcement channel of the current user context:
// one short-lived Controller with a session of its own per media server of the channel, which
// sends the choose command once its session is up and is dropped when the server confirms it.
// A choice still unconfirmed after "ZOL_Interface/ewChoiceTimeoutMs" (default 30000) is dropped
// with a warning.
//
// GUI thread only. Controllers go with deleteLater: a choice ends inside its controller's signal.
class ChooseEwInterface : public QObject
{
    Q_OBJECT

public:
    explicit ChooseEwInterface(QObject* parent = nullptr);
    ~ChooseEwInterface() override;

    // Looks the channel up under "ActiveRtChannels/<context>", else under
    // "ActiveAnnouncementChannels/<context>"; ewSelected when a server of it was asked, ewReleased
    // otherwise, before any server answers. Mode 0 sends the stream as it is, others add " noloop".
    void choose(const QString& channel, const QString& stream, int mode);
    // For choices made from now on.
    void setPriority(char priority);
    // Drops every pending choice.
    void clear();

signals:
    void ewSelected(const QString& channel, const QString& stream);
    void ewReleased(const QString& channel, const QString& stream);

private slots:
    void onSession();
    void onControlCompleted(const QString& cmd);

private:
    struct EwChoice
    {
        std::shared_ptr<Controller> controller;
        QString channel;
        QString ewSignal;
        std::shared_ptr<QTimer> deadline;
    };

    // Whether the channel exists under the key; *asked counts the controllers made.
    bool chooseEwSignal(const ConfigKey& key, const QString& channel, const QString& stream, int mode, int* asked);
    bool addController(const QString& channel, const QString& host, quint16 port, const QString& stream, int mode);
    void onDeadline(Controller* controller);
    void removeChoiceOf(Controller* controller);

    QList<EwChoice> m_choices;
    quint8 m_priority = 0;
    ConfigKey m_config;
};
