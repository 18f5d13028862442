#pragma once

#include "channeltypes.h"

#include <QMap>
#include <QString>
#include <QWidget>

#include <vector>

class ColorButton;
class QColor;
class QLineEdit;
class RadioChannel;

namespace vr_voice {
class Context;
}
namespace vr_sum {
class Context;
}

typedef QList<ChannelName> ChannelNames;
typedef std::vector<ChannelState> ChannelStates;

// The voice-radio panel ("Sprechfunk"): the RadioChannel rows of its form "voiceradio.ui" with ids
// 1..n in form order, the voice-button and sum-button state machines it feeds with clicks, the
// pedal switch, speech answers and overrides, the exchange of two rows that would show the same
// channel, and the radio profile. channelStateChanged reports every change of a row's ear state
// (the workstation connects it by the signature "channelStateChanged(rcid_t, const QString&, int)").
//
// A form that cannot be opened logs its path and error and asks the application to quit; the panel
// then has no rows, no status line and no machines, and every operation does nothing. A form
// without "status" or "groupBox" gives a critical line; what needs that child is skipped.
//
// GUI thread only.
class VoiceRadio : public QWidget
{
    Q_OBJECT

public:
    explicit VoiceRadio(QWidget* parent = nullptr);
    ~VoiceRadio() override;

    // From the next speech request on.
    void setPriority(char priority);
    void showStatusLine(bool show);
    // While disabled every row reports an empty name and ear state 1.
    void sendButtonState();
    // The first row (id order) whose selected channel is exactly the name, or null.
    RadioChannel* findChannel(const QString& name);

    void setBlinkColor(const QColor& colour);
    void setAirtimeColor(const QColor& colour);
    void setDeniedColor(const QColor& colour);
    void setOverrideColor(const QColor& colour);
    void setTrafficColor(const QColor& colour);
    void setEwColor(const QColor& colour);

    // For the workstation's state lines and the tests.
    rcid_t currentVoiceChannel() const { return m_currentVoiceChannel; }
    QString voiceStateName() const;
    QString sumStateName() const;

signals:
    void channelStateChanged(rcid_t id, const QString& name, int state);
    void voiceChannelToggled(bool enabled);
    void sumChannelActivated();

public slots:
    void setStatusLine(const QString& msg);
    // One ChannelState per row; rows beyond the list get {0, 0, 1} and a warning.
    void setProfile(const ChannelNames& names, const ChannelStates& states);
    void deleteProfile();
    void restoreDefaultState();
    void updateSumChannel();
    void swapSumChannel();
    void onPedalSwitchPressed();
    void onPedalSwitchReleased();
    // A release for one row: acts only when it is the current voice channel (a row's sendingError).
    void onPedalSwitchReleased(rcid_t id);
    void onPermission(rcid_t channel, bool granted);
    void onOverrideVoiceA(bool enable);
    void onOverrideVoiceI(bool enable);
    void onOverrideSumA(bool enable);
    void onOverrideSumV(bool enable);

protected:
    virtual void setupUi();
    virtual void retranslateUi();
    void changeEvent(QEvent* event) override;

protected slots:
    void onVoiceChannelButtonClicked(rcid_t channel);
    void onSumChannelButtonClicked(rcid_t channel);
    void onChannelSelected(rcid_t channel, rcid_t oldIndex, rcid_t newIndex);
    void onSendingGranted(rcid_t channel);
    void onSendingDenied(rcid_t channel);

private:
    void emitState(rcid_t id);
    // The row's voice button; null for id 0, an unknown id or a panel without machines.
    ColorButton* voiceButton(rcid_t id) const;
    template <typename Setter>
    void forEachRow(Setter setter);

    QLineEdit* m_statusLine = nullptr;
    QMap<rcid_t, RadioChannel*> m_channels;
    QString m_statusText;
    char m_priority = 1;
    vr_voice::Context* m_voiceContext = nullptr;
    vr_sum::Context* m_sumContext = nullptr;
    rcid_t m_currentVoiceChannel = 0;
    QWidget* m_form = nullptr;
};
