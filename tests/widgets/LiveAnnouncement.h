#pragma once

// What the live announcement suites share: the configuration simulator with the channel values,
// this process's client on it, the staged forms in the client's installation, the Mixer on a
// private PulseAudio, user context "op1" and the sum on the right ear; and media-server peers that
// answer session requests with "sess<n>".
#include "widgets/sumchannel.h"

#include "ConfigClientEnvironment.h"
#include "ConfigServiceSimulator.h"
#include "LiveAudio.h"
#include "MediaServerPeer.h"
#include "PanelForms.h"

#include "UserContext.h"

#include <QList>
#include <QString>

#include <memory>

class LiveAnnouncement
{
public:
    // Call PanelForms::stage() before anything moves the installation.
    bool start(const QList<ConfigValueForDataStream>& values, QString* error)
    {
        sim.setContents(values);
        if (!sim.start()) {
            *error = sim.errorString();
            return false;
        }
        env = std::make_unique<ConfigClientEnvironment>();
        if (!env->isValid()) {
            *error = QStringLiteral("no client environment");
            return false;
        }
        env->useServers({ &sim });
        PanelForms::copyForms();
        if (!audio.start(error))
            return false;
        *UserContext::getInstance() = QStringLiteral("op1");
        SumChannel::getInstance()->side = 2;
        return true;
    }

    static bool startPeer(MediaServerPeer& peer, const QString& address = QStringLiteral("127.0.0.1"))
    {
        const QString sdp = QStringLiteral("v=0\r\nm=audio 5004 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n");
        return peer.start(0, address)
            && peer.setSessionReply({ "ok", "sess{n}", "224.0.0.0", "0", "127.0.0.1", "5004", sdp });
    }

    ConfigServiceSimulator sim;
    std::unique_ptr<ConfigClientEnvironment> env;
    LiveAudio audio;
};
