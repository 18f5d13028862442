#pragma once

#include "MediaSender.h"
#include "OwnedProcess.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

// A media server's line-protocol side on loopback (127.0.0.1 unless told), for the clients of that protocol: the program
// media_server_peer.py (python3, beside this file) run as an owned process and driven through its
// standard input and output. It records every line a client sends, byte for byte; answers
// "session" requests with fields the test sets and "keepalive" with a line the test sets
// ("keepalive: ok" at first); sends any line; and can go silent, close its connections or restart
// on the same port.
//
//   MediaServerPeer peer;
//   ASSERT_TRUE(peer.start()) << qPrintable(peer.errorText());
//   peer.setSessionReply({ "ok", "s{n}", "224.0.0.0", "0", "127.0.0.1", "5004-5005", sdp });
//   ... a client connects to 127.0.0.1:peer.port() ...
//   ASSERT_TRUE(peer.waitForLine("session 0 1"));
//   peer.sendLine("control: msg s1 SPEECHGRANTOP x");
//
// It can also serve live media (serveVideo, serveKinds): each session request starts an ffmpeg
// sender to the ports the request names and is answered with ffmpeg's SDP; and it pushes overlay
// texts.
//
// Connections are numbered from 0 in accept order, across restarts. Every call that changes the
// peer returns once the peer has carried it out. The waits run the calling thread's event loop;
// GUI or main thread only.
class MediaServerPeer : public QObject
{
    Q_OBJECT

public:
    struct Line
    {
        int connection;
        QByteArray bytes; // as received, line end included
        QString text() const; // without the CR LF or LF at the end
    };

    // One session request served by serveVideo or serveKinds, and the sender started for it.
    struct VideoSession
    {
        int connection = -1;
        QString id; // "v1", "v2", ... in request order
        QStringList request; // the request's arguments: address, ports, client id, kind, presentation id
        QString address; // where the sender sends
        quint16 rtpPort = 0;
        quint16 rtcpPort = 0;
        quint16 senderRtpPort = 0; // the sender's own ports, named as the upstream ports
        bool replied = false; // the ok answer went out
        bool ended = false; // its connection closed and its sender stopped
    };
    struct VideoService
    {
        // Format, lavfi source, size, rate and extra arguments of the sender; the destination,
        // the ports and the duration are set per session.
        MediaSender::Options sender;
        bool waitSdpFirst = false; // "session: wait sdp" at once, the answer when the SDP is there
        // A request for "224.0.0.0" is sent to this group and port (on the loopback interface) and
        // answered with them; without a group it is answered "session: failed".
        QString group;
        quint16 groupPort = 0;
        // Only requests for video become video sessions; the others (audio) get the fixed session
        // reply (setSessionReply), or none.
        bool videoOnly = false;
    };

    // SMPTE bars at 640 x 480 as H.264 in RTP, one slice per picture, answered after "wait sdp".
    static VideoService smpteBarsH264();
    // A 440 Hz sine as G.711 A-law at 8 kHz in RTP.
    static VideoService sineALaw();

    MediaServerPeer();
    ~MediaServerPeer() override;

    // Runs the peer on the loopback address and port (0: a free one) and waits until it listens.
    bool start(quint16 port = 0, const QString& address = QStringLiteral("127.0.0.1"));
    // start() in two halves, so that several peers start side by side (python3 takes a while):
    // launch them all, then wait for each.
    bool launch(quint16 port = 0, const QString& address = QStringLiteral("127.0.0.1"));
    bool waitForListening();
    quint16 port() const { return m_port; }
    QString errorText() const { return m_error; }

    // Each later session request is answered with "session: " and these fields ("{n}" becomes the
    // running session number; an empty field or one with a blank, TAB, ',', ';', CR or LF is put
    // in double quotes).
    bool setSessionReply(const QStringList& fields);
    // Session requests stay unanswered.
    bool clearSessionReply();
    // The line answering "keepalive"; a null text for none.
    bool setKeepaliveReply(const QString& line);
    // Each later line whose command word is that word (any letter case) is answered with the
    // lines; "{1}" to "{9}" in them become the request's words after the command, a quoted word
    // with its quotes. An empty list: such lines stay unanswered.
    bool setAnswer(const QString& word, const QStringList& lines);
    // The answers of a media server to the controller-link requests:
    // "listeloka": "listeloka: ok {", one line `signal "<name>"` per name, "}".
    bool answerEwSignalList(const QStringList& names);
    // "queryeloka <mode>": "queryeloka: ok", then "queryeloka: msg {", the rows (whole lines such
    // as `EW "Default/radio1" sig1 on`), "}".
    bool answerEwSignalStates(const QStringList& rows);
    // "queryevent <mode>": "queryevent: ok", then "queryevent: msg {", the rows
    // (`ALARM1 "Default/cam" x`), "}".
    bool answerEvents(const QStringList& rows);
    // `queryptz "<context>/<stream>" <mode>`: `queryptz: msg "<context>/<stream>" <position>`.
    bool answerPtz(const QString& position);
    // `recording "<context>/<stream>" <command>`: `recording: msg "<context>/<stream>" <words>`.
    bool answerRecording(const QString& words);
    // `devicecontrol "<context>/<device>" <command>`: `devicecontrol: msg "<context>/<device>" <words>`.
    bool answerDeviceControl(const QString& words);
    // `control <session> SPEECHREQOP <prio> eloka "<signal>"`: "control: ok <session> SPEECHREQOP",
    // then, when granted, "control: msg <session> SPEECHGRANTOP eloka".
    bool answerEwChoice(bool granted = true);
    // No automatic answers while on; sendLine still sends.
    bool setSilent(bool on);
    // Sends the bytes, with CR LF appended unless they end with LF, to one connection or (-1) to
    // every open one.
    bool sendLine(const QByteArray& line, int connection = -1);
    bool sendLine(const QString& line, int connection = -1) { return sendLine(line.toUtf8(), connection); }
    // Closes the client connections and goes on listening.
    bool closeConnections();
    // Closes everything and listens again on the same port.
    bool restart();
    // Closes everything and stops listening.
    bool stopListening();

    // -- Live video. Every later session request starts an ffmpeg sender (an owned process) to the
    // request's address (the client's own address for "0.0.0.0") and ports, and is answered, once
    // ffmpeg has written its description, with
    //   session: ok <id> <address> <ports> 127.0.0.1 <sender's ports> "<SDP>"
    // The SDP keeps its CR LF inside the quotes. A sender stops when its connection closes.
    bool serveVideo(const VideoService& service);
    // The same per kind of request (its word after the client id: "video", "audio"; compared in
    // lower case): a request of a kind in the map starts a sender of that kind's service, any
    // other request gets the fixed answer of setSessionReply, or none.
    bool serveKinds(const QMap<QString, VideoService>& services);
    // Later requests go back to the fixed answer or none; running senders go on.
    bool stopServingVideo();
    QList<VideoSession> videoSessions() const { return m_videoSessions; }
    int runningVideoSenders() const;
    // Waits until count sessions were answered.
    bool waitForVideoSessions(int count, int timeoutMs = 15000);
    bool waitForVideoSessionsEnded(int count, int timeoutMs = 10000);
    // Pushes "overlaytext: 1 <session> <template> <Base64 of the UTF-8 text>".
    bool sendOverlayText(const QString& sessionId, const QString& templateName, const QString& text,
        int connection = -1);

    // Records.
    QList<Line> lines() const { return m_lines; }
    QStringList texts(int connection = -1) const; // -1: all connections, in arrival order
    // Texts other than "keepalive", the keepalive noise of an idle client left out.
    QStringList commandTexts(int connection = -1) const;
    void clearLines()
    {
        m_lines.clear();
        m_scanned = 0;
    }
    int acceptedCount() const { return m_accepted; }
    int openCount() const { return m_open.size(); }
    QList<int> openConnections() const { return m_open; }

    // Waits until a line after the last one an earlier wait matched satisfies the predicate (an
    // expect cursor: each match moves it past that line); the line in *found.
    bool waitForLine(const std::function<bool(const Line&)>& predicate, Line* found = nullptr,
        int timeoutMs = 10000);
    // The same for a line whose text starts with the prefix.
    bool waitForLine(const QString& prefix, Line* found = nullptr, int timeoutMs = 10000);
    bool waitForAccepted(int count, int timeoutMs = 10000);
    bool waitForOpen(int count, int timeoutMs = 10000);

private:
    bool command(QJsonObject request);
    void readEvents();
    void handleEvent(const QByteArray& json);
    void startVideoSession(int connection, const QString& peer, const QStringList& request);
    void answerReadyVideoSessions();
    void endVideoSessions(int connection);
    int countVideoSessions(bool VideoSession::*flag) const;

    OwnedProcess m_process;
    QByteArray m_pending;
    quint16 m_port = 0;
    QString m_error;
    int m_sequence = 0;
    int m_acknowledged = 0;
    bool m_listening = false;
    int m_accepted = 0;
    QList<int> m_open;
    QList<Line> m_lines;
    int m_scanned = 0; // the expect cursor
    // The services by kind in lower case; the null kind serves every request (serveVideo).
    QMap<QString, VideoService> m_videoServices;
    bool m_servingVideo = false;
    QList<VideoSession> m_videoSessions;
    std::vector<std::unique_ptr<MediaSender>> m_videoSenders; // one per session, same order
    QTimer m_sdpPoll;
};
