#pragma once

#include "channeltypes.h"

#include <QColor>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QWidget>

class AnnouncementChannel;
class ColorButton;
class StreamMapping;

namespace ann_voice {
class Context;
}
namespace ann_sum {
class Context;
}

// The announcement panel ("Durchsage") of the main audio window: the AnnouncementChannel rows of
// "announcement.ui", numbered 1 to n in form order, the voice- and sum-button machines fed with
// the operator's clicks, the pedal switch, the servers' answers and the overrides by the
// voice-radio panel (R) and an intercom conference (I), and the exchange of two rows' contents
// when one selects what another shows. It owns the announcement profile once handed over.
//
// A missing "announcement.ui" ends the process with exit code 1. A form without "groupBox" or
// without rows gives a critical line; the panel then works with what it has.
//
// GUI thread only.
class Announcement : public QWidget
{
    Q_OBJECT

public:
    explicit Announcement(QWidget* parent = nullptr);
    ~Announcement() override;

    // Counts from the next speech request on.
    void setPriority(char priority) { m_priority = priority; }
    void restoreDefaultState();
    // Lent, not owned.
    void setStreamMapping(StreamMapping* mapping);
    void setBlinkColor(const QColor& colour);
    void setAirtimeColor(const QColor& colour);
    void setDeniedColor(const QColor& colour);
    void setOverrideColor(const QColor& colour);
    void setTrafficColor(const QColor& colour);
    void setEwColor(const QColor& colour);
    // channelStateChanged for every row; empty names and ear state 1 while the panel is disabled.
    void sendButtonState();

    rcid_t currentVoiceChannel() const { return m_currentVoiceChannel; }
    const AnnouncementState* profile() const { return m_profile; }
    const QMap<rcid_t, AnnouncementChannel*>& channels() const { return m_channels; }
    ann_voice::Context* voiceContext() const { return m_voiceContext; }
    ann_sum::Context* sumContext() const { return m_sumContext; }

signals:
    void channelStateChanged(rcid_t id, const QString& name, int state);
    void voiceChannelToggled(bool enabled);
    void sumChannelActivated();

public slots:
    // Takes ownership and applies it; the object already owned is kept and applied again. Rows
    // beyond the profile's states get {0, 0, 1}, with a warning.
    void setProfile(AnnouncementState* state);
    void deleteProfile();
    void updateSumChannel();
    void swapSumChannel();
    void onPedalSwitchPressed();
    void onPedalSwitchReleased();
    // Also every row's sendingError: acts only for the current voice channel.
    void onPedalSwitchReleased(rcid_t id);
    void onPermission(bool granted);
    void onOverrideVoiceR(bool enabled);
    void onOverrideVoiceI(bool enabled);
    void onGroupSelected(rcid_t id, const QString& oldChannel, const QString& group, const QStringList& subChannels);
    void onChannelSelected(rcid_t id, const QString& oldChannel, const QString& channel);

protected:
    virtual void setupUi();
    virtual void retranslateUi();
    void changeEvent(QEvent* event) override;

private slots:
    void onVoiceChannelButtonClicked(rcid_t id);
    void onSumChannelButtonClicked(rcid_t id);
    void onSendingGranted(rcid_t channel);
    void onSendingDenied(rcid_t channel);

private:
    void emitChannelState(rcid_t id);
    // Over a copy of the rows.
    void setRowColour(void (AnnouncementChannel::*setter)(const QColor&), const QColor& colour);
    // Null when the id names no row or the row lacks the button.
    ColorButton* voiceButton(rcid_t id) const;

    QMap<rcid_t, AnnouncementChannel*> m_channels;
    char m_priority = 1;
    rcid_t m_currentVoiceChannel = 0;
    AnnouncementState* m_profile = nullptr;
    ann_voice::Context* m_voiceContext = nullptr;
    ann_sum::Context* m_sumContext = nullptr;
};
