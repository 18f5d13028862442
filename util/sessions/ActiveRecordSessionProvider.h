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
// the thread that created it; lookups and request ids may be taken from any thread.
//
// A client connects to available and changed, takes an id from getUniqueRequestId, passes it to
// requestAvailable and reads its records with getRecordingSessions on available with that id
// (or with bConnected true); later changes arrive one by one through changed.
class ActiveRecordSessionProvider : public QObject
{
    Q_OBJECT

public:
    ActiveRecordSessionProvider();
    ~ActiveRecordSessionProvider() override;

    // The provider, or null before initRecordSessionProvider and after its shutdown.
    static ActiveRecordSessionProvider* instance();
    // 1, 2, 3, … unique in the process.
    static quint64 getUniqueRequestId();
    // Answered by available(false, requestId) in a later event-loop pass of the provider's
    // thread; nothing happens without a provider.
    static void requestAvailable(quint64 requestId);
    // Empties the list, then appends the records of the context (exact match), or of all
    // contexts in context order when the context is empty.
    static void getRecordingSessions(const QString& context, QList<ActiveRecordSession>* sessions);

    // Reads the directory again from the tree.
    void getActiveRecordSessions();

signals:
    // The copy is current: the answer to a request (false, its id), or the configuration
    // connection came up or went down (new state, 0).
    void available(bool bConnected, qulonglong requestId);
    // One value of the directory changed; valueName is "<context>/<session>/<host>", value the
    // port text. Emitted after the copy was refreshed.
    void changed(QString valueName, QString value, ConfigKey::VALUE_CHANGE_TYPE vct);
    void sigRequestAvailable(qulonglong requestId);

private slots:
    void slotRequestAvailable(qulonglong requestId);
    void slotConnectionToServerChanged(bool bConnected);
    void slotValueChanged(QString valueName, QString value, ConfigKey::VALUE_CHANGE_TYPE vct);

private:
    mutable QMutex m_mutex;
    ConfigKey m_key;
    QMap<QString, QList<ActiveRecordSession>> m_sessions; // only contexts with records
};

// Creates the provider in the calling thread on the first call; later calls do nothing.
void initRecordSessionProvider();
// Deletes the provider.
void shutdownRecordSessionProvider();
