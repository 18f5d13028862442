#include "ActiveRecordSessionProvider.h"

#include <QMutexLocker>

namespace {
ActiveRecordSessionProvider* s_instance = nullptr;
} // namespace

ActiveRecordSessionProvider::ActiveRecordSessionProvider()
    : m_key(QStringLiteral("ActiveRecordSessions"))
{
    connect(&m_key, &ConfigKey::connectionToServerChanged, this,
        &ActiveRecordSessionProvider::slotConnectionToServerChanged);
    connect(&m_key, &ConfigKey::valueChanged, this, &ActiveRecordSessionProvider::slotValueChanged);
    if (m_key.isConnectedToServer())
        getActiveRecordSessions();
}

ActiveRecordSessionProvider::~ActiveRecordSessionProvider()
{
    if (s_instance == this)
        s_instance = nullptr;
}

ActiveRecordSessionProvider* ActiveRecordSessionProvider::instance()
{
    return s_instance;
}

void ActiveRecordSessionProvider::getRecordingSessions(
    const QString& context, QList<ActiveRecordSession>* sessions)
{
    sessions->clear();
    const ActiveRecordSessionProvider* provider = s_instance;
    if (!provider)
        return;
    QMutexLocker locker(&provider->m_mutex);
    if (!context.isEmpty()) {
        *sessions = provider->m_sessions.value(context);
        return;
    }
    for (const QList<ActiveRecordSession>& records : provider->m_sessions)
        *sessions += records;
}

void ActiveRecordSessionProvider::getActiveRecordSessions()
{
    QMutexLocker locker(&m_mutex);
    m_sessions.clear();
    QStringList contexts;
    m_key.getSubKeyNames(&contexts);
    for (const QString& context : qAsConst(contexts)) {
        QList<ActiveRecordSession> records;
        QStringList sessionNames;
        m_key.getSubKeyNames({ context }, &sessionNames);
        for (const QString& sessionName : qAsConst(sessionNames)) {
            QStringList hosts;
            m_key.getValueNames({ context, sessionName }, &hosts);
            for (const QString& host : qAsConst(hosts)) {
                const QString value
                    = m_key.getValue(QStringList { context, sessionName, host }.join(QLatin1Char('/')));
                const quint16 port = value.toUShort();
                if (port != 0)
                    records.append(ActiveRecordSession { context, sessionName, host, port });
            }
        }
        if (!records.isEmpty())
            m_sessions.insert(context, records);
    }
}

void ActiveRecordSessionProvider::slotConnectionToServerChanged(bool bConnected)
{
    if (bConnected)
        getActiveRecordSessions();
    emit available(bConnected, 0);
}

void ActiveRecordSessionProvider::slotValueChanged(
    const QString& valueName, const QString& value, ConfigKey::VALUE_CHANGE_TYPE vct)
{
    getActiveRecordSessions();
    emit changed(valueName, value, vct);
}

void initRecordSessionProvider()
{
    if (!s_instance)
        s_instance = new ActiveRecordSessionProvider;
}
