#pragma once

#include "shell/AudioDialogProfile.h"

#include "widgets/channeltypes.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <vector>

class Announcement;
class AnnRtVolCtrlDlg;
class Headset;
class IntercomControl;
class IntercomDirectory;
class QKeyEvent;
class StreamMapping;
class VoiceRadio;

namespace intercom {
class Context;
}

namespace workstation {

class PedalSwitch;

// The operator's main audio window: the five panels of "zolworkstation.ui", wired to each other,
// to the pedal and its keyboard simulator and to the intercom; keeps the radio and announcement
// profiles until the profile states apply them and reports the volume dialog's changes as lines.
// Construction also sets the open-file limit, the live video delays and starts FFmpeg; a missing
// form or panel ends the process with exit code 3. GUI thread only (the pedal signals arrive
// queued).
class ZolWorkstation : public QWidget
{
    Q_OBJECT

public:
    // The mapping is lent, not owned.
    explicit ZolWorkstation(StreamMapping* mapping);
    ~ZolWorkstation() override;

    void connectPanels(QObject* receiver);
    void restoreDefaultState();
    void setAudioDialogProfile(const AudioDialogProfile& profile);

    void setVolume(int dB);
    void setBalance(int balance);
    void setFrequency(int hz);
    void setFilterState(int mask, bool on);
    void setupNotchFilter(int frequency, int bandwidth, double gain);
    void toggleLowpassFilter(bool on);
    void toggleHighpassFilter(bool on);
    void toggleNotchFilter(bool on);
    int getMinimumMasterVolume() const;
    int getMaximumMasterVolume() const;

    void setRtProfile(const QList<ChannelName>& names, const std::vector<ChannelState>& states,
        const QString& statusLine);
    void setAnnProfile(const AnnouncementState& profile);

    void disablePanels();
    void setUserProfile(const QString& identity, char announcementPriority, char radioPriority);
    void deleteRtProfile();
    void deleteAnnProfile();
    void setStatusLine(const QString& text);
    void applyRtProfile();
    void applyAnnProfile();

    // Null until first needed.
    AnnRtVolCtrlDlg* volumeDialog() const { return m_volumeDialog; }

signals:
    void sumOverrideStopped();
    void voiceChannelToggled(bool enabled);
    void rcpMessage(QString msg);
    void sigKeyPressed(QKeyEvent* pEvent);

public slots:
    void onVideoMuteStateChanged(bool mute);

protected:
    bool eventFilter(QObject* obj, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private slots:
    void onPedalSwitchError(QString msg);
    void onRadioVoiceToggled(bool enabled);
    void onRadioSumActivated();
    void onIntercomStateChanged(bool enable);
    void onAnnouncementVoiceToggled(bool enabled);
    void onComChannelVolClicked();
    void onRtChannelVolumeChanged(QString channel, int voldb);
    void onAnnChannelVolumeChanged(QString channel, int voldb);

private:
    void setupUi();
    void applyFdLimit();
    void startPedal();
    // The screen's index, or 0 with a warning for one the desktop does not have.
    int checkedScreen(int screen) const;
    void placeOnScreen(int screen);
    void setDecorated(bool decorated);
    void ensureVolumeDialog();
    void updateSumChannels();

    VoiceRadio* m_voiceRadio = nullptr;
    IntercomControl* m_intercomControl = nullptr;
    Headset* m_headset = nullptr;
    Announcement* m_announcement = nullptr;
    IntercomDirectory* m_intercomDirectory = nullptr;
    QList<ChannelName> m_rtChannelNames;
    std::vector<ChannelState> m_rtChannelStates;
    QString m_rtStatusLine;
    AnnouncementState* m_annProfile = nullptr;
    StreamMapping* m_streamMapping;
    PedalSwitch* m_pedalSwitch = nullptr;
    QString m_userText;
    intercom::Context* m_intercom = nullptr;
    AnnRtVolCtrlDlg* m_volumeDialog = nullptr;
};

} // namespace workstation
