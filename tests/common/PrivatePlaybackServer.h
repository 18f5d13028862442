#pragma once

#include "HostLookupRunning.h"
#include "PlaybackServerSimulator.h"
#include "TestInstallation.h"

#include <QStringList>

// The workstation's private local playback server for script tests: a playback server simulator
// that a temporary installation's "ZOL_Server.conf" names (private server on, its port as the
// private playback port), reached by name as "localhost" with the host lookup running. The
// simulator reports a playback usage, so that its streams are chosen.
class PrivatePlaybackServer
{
public:
    PrivatePlaybackServer();

    bool isValid() const { return m_valid; }
    PlaybackServerSimulator& server() { return m_server; }
    const TestInstallation& installation() const { return m_install; }

    // Further "ZOL_Server.conf" values.
    void setServerSetting(const QString& key, const QVariant& value);

    // Makes the stream list the server's and pushes it to every list session.
    void announceStreams(const QStringList& streamIds);

    // Until a private directory has asked for the stream list and had its answer.
    bool waitForListSession();

private:
    HostLookupRunning m_lookup;
    TestInstallation m_install;
    PlaybackServerSimulator m_server;
    bool m_valid = false;
};
