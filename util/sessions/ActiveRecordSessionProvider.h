#pragma once

#include "ConfigKey.h"

#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>

// One host of one record session, as announced under "ActiveRecordSessions/<context>/<session>".
struct ActiveRecordSession
{
    QString context;
    QString sessionName;
    QString host;
    quint16 port = 0;
};

// The process-wide reader of the record session directory in the configuration tree. Lives in
// the thread that created it (the one that runs the configuration connection).
class ActiveRecordSessionProvider : public QObject
{
    Q_OBJECT

public:
    ActiveRecordSessionProvider();
    ~ActiveRecordSessionProvider() override;

    // The provider, or null before initRecordSessionProvider.
    static ActiveRecordSessionProvider* instance();
    // The records of one context, or of all contexts in context order when context is empty.
    // Callable from any thread.
    static void getRecordingSessions(const QString& context, QList<ActiveRecordSession>* sessions);

    // Reads the directory again from the tree.
    void getActiveRecordSessions();

signals:
    // The copy is current; bConnected tells the new connection state.
    void available(bool bConnected, qulonglong requestId);
    // One value of the directory changed; valueName is "<context>/<session>/<host>".
    void changed(const QString& valueName, const QString& value, ConfigKey::VALUE_CHANGE_TYPE vct);

private slots:
    void slotConnectionToServerChanged(bool bConnected);
    void slotValueChanged(const QString& valueName, const QString& value, ConfigKey::VALUE_CHANGE_TYPE vct);

private:
    mutable QMutex m_mutex;
    ConfigKey m_key;
    QMap<QString, QList<ActiveRecordSession>> m_sessions; // only contexts with records
};

// Creates the provider on the first call; later calls do nothing.
void initRecordSessionProvider();
