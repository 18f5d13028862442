#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>

// Handle on one path of the local configuration tree. A key is registered with the
// change dispatcher for its whole life and hears, through valueChanged, every change
// below its path (valueName relative to the key), and every change of the connection
// state through connectionToServerChanged.
class ConfigKey : public QObject
{
    Q_OBJECT

public:
    enum VALUE_CHANGE_TYPE
    {
        VALUE_NEW = 0,
        VALUE_CHANGED = 1,
        VALUE_DELETED = 2, // the text passed is a null string
        VALUE_UNCHANGED = 3
    };
    Q_ENUM(VALUE_CHANGE_TYPE)

    // The text split at '/', keeping empty parts; the empty string is the root key.
    explicit ConfigKey(const QString& path);
    explicit ConfigKey(const QStringList& path);
    // Takes the path only; connections made to the other key are not copied.
    ConfigKey(const ConfigKey& other);
    ConfigKey& operator=(const ConfigKey& other);
    ~ConfigKey() override;

    QString getAbsolutePath() const;
    const QStringList& getAbsolutePathAsStringList() const { return m_path; }
    QString getName() const;
    // A key on the name split at '/'; this key's own path does not enter.
    ConfigKey getSubKey(const QString& name) const;

signals:
    void connectionToServerChanged(bool bConnected);
    void valueChanged(const QString& valueName, const QString& value, ConfigKey::VALUE_CHANGE_TYPE type);

private:
    static QStringList splitPath(const QString& path);

    QStringList m_path;
};

Q_DECLARE_METATYPE(ConfigKey::VALUE_CHANGE_TYPE)
