#pragma once

#include "ConfigServiceSimulator.h"
#include "MediaServerPeer.h"
#include "OwnedProcess.h"
#include "PlaybackServerSimulator.h"
#include "PrivateXServer.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

// A site on loopback for trying the workstation without one: the configuration service, a media
// server with camera "cam1" (SMPTE bars as H.264) and audio channel "radio1" (a sine as A-law),
// a playback server with a recording of cam1, and the workstation from a staged installation
// against them, on the display of DISPLAY or on an Xvfb of its own whose screen it saves as a
// picture every few seconds. Every process it starts is an OwnedProcess: the destructor ends them.
class DemoSite : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        QString installation; // staged here; its etc gets the site's settings
        quint16 port = 6370; // the workstation's remote-control port; 0: any free one
        QString screenshots; // where the pictures of an own Xvfb go
    };

    // The build tree holds bin/ZOL_Workstation and what tools/stage-installation takes from it.
    DemoSite(const QString& buildTree, const Options& options);
    ~DemoSite() override;

    // Starts everything and prints what runs where and what to try; false, with the reason
    // printed, when a part does not start or when stopRequested() turns true first.
    bool start(const std::function<bool()>& stopRequested);

signals:
    // The workstation ended by itself (a Terminate command, a crash).
    void workstationFinished(int exitCode);

private:
    bool startSimulators();
    bool startDisplay();
    bool stageInstallation();
    void writeSettings();
    bool startWorkstation(const std::function<bool()>& stopRequested);
    void printSummary() const;
    void takeScreenshot();
    QString screenshotPath(const char* name) const;

    QString m_buildTree;
    Options m_options;
    quint64 m_recordingStart = 0; // Unix seconds
    QByteArray m_display;
    quint16 m_remoteControlPort = 0;
    bool m_saidConnected = false;

    // Declared in the order they start, so that the workstation ends first and the X server last.
    PrivateXServer m_x;
    ConfigServiceSimulator m_config;
    MediaServerPeer m_media;
    PlaybackServerSimulator m_playback;
    OwnedProcess m_screenshot;
    QTimer m_screenshotTimer;
    OwnedProcess m_workstation;
};
