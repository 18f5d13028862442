#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// A temporary installation directory: KWN_ZOL_QOD_BASE_DIR points at it while the object lives
// (the previous value comes back afterwards), so logs, settings and translations of a test stay
// apart from every other test.
class TestInstallation
{
public:
    TestInstallation();
    ~TestInstallation();
    TestInstallation(const TestInstallation&) = delete;
    TestInstallation& operator=(const TestInstallation&) = delete;

    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }
    QString logDirectory() const { return m_dir.path() + QStringLiteral("/log"); }
    QString configurationDirectory() const { return m_dir.path() + QStringLiteral("/etc"); }
    QString translationDirectory() const { return m_dir.path() + QStringLiteral("/data/i18n"); }

    // Writes etc/<fileName> with exactly this text; true on success.
    bool writeConfigurationFile(const QString& fileName, const QByteArray& text) const;

private:
    QTemporaryDir m_dir;
    QByteArray m_previous;
    bool m_hadPrevious = false;
};
