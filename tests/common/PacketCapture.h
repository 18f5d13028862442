#pragma once

#include "OwnedProcess.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Captures UDP traffic on the loopback interface with dumpcap (tshark's capture engine),
// restricted by a capture filter to the test's own ports, and decodes it with tshark afterwards.
//
//   PacketCapture capture;
//   ASSERT_TRUE(capture.start({port, quint16(port + 1)})) << qPrintable(capture.errorText());
//   ... send ...
//   capture.stop();                               // lets late packets arrive first
//   const auto rows = capture.fields({"rtp.seq", "rtp.ssrc"}, "rtp",
//                                    PacketCapture::decodeAsRtp(port));
//   const QList<QByteArray> datagrams = capture.udpPayloads(port);
//
// Rows come in capture order, one per packet that passes the display filter,
// one column per field; a field that occurs several times in a packet gives
// its values joined by ','.
class PacketCapture
{
public:
    PacketCapture();
    ~PacketCapture();
    PacketCapture(const PacketCapture&) = delete;
    PacketCapture& operator=(const PacketCapture&) = delete;

    // Starts capturing UDP packets to or from any of the ports on "lo" and
    // returns once dumpcap is capturing.
    bool start(const QList<quint16>& udpPorts, int timeoutMs = 60000);
    // The same on any interface with any capture filter ("udp and dst net 224.0.0.0/4").
    bool startOn(const QString& interface, const QString& captureFilter, int timeoutMs = 60000);
    // Waits settleMs for packets still on their way, then ends the capture.
    void stop(int settleMs = 500);

    QString fileName() const;
    QString errorText() const;

    QList<QStringList> fields(const QStringList& fieldNames, const QString& displayFilter = QString(),
                              const QStringList& decodeAs = QStringList()) const;
    // The UDP payloads sent to dstPort, in capture order.
    QList<QByteArray> udpPayloads(quint16 dstPort) const;

    // "-d" rules: RTP on port, RTCP on port + 1.
    static QStringList decodeAsRtp(quint16 port);

private:
    QTemporaryDir m_dir;
    OwnedProcess m_process;
    QString m_error;
};

