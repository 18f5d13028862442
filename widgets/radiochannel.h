#pragma once

#include "communicationchannel.h"

#include <QColor>
#include <QList>

// One row of the voice-radio panel: a CommunicationChannel whose selector lists the radio profile's
// channels (entry 0 is "no channel", which unchecks and disables both ear buttons for
// "disableNotSelected") and whose servers come from "ActiveRtChannels". The selector shows the
// channel's speech activity: the EW colour while any server reports EW speech, else the traffic
// colour while any reports normal speech. Colours come from the workstation's settings
// ("AudioWindow/...").
//
// channelSelected is a direct call into the panel, made before the row stores the new index; the
// panel may swap, reselect and reset this and other rows inside it. GUI thread only.
class RadioChannel : public CommunicationChannel
{
    Q_OBJECT

public:
    explicit RadioChannel(QWidget* parent = nullptr);

    // Fills the selector with the names and selects the state's entry and ear buttons.
    void setProfile(const QList<ChannelName>& names, const ChannelState& state);
    // Only the "no channel" entry.
    void deleteProfile();
    int selectedChannelIndex() const;
    void setCurrentIndex(int index);
    // Remembers the current index as the previous one, then selects the index.
    void selectChannel(unsigned index);
    // Exchanges selection, previous index and both buttons with the other row.
    void swap(RadioChannel* other);
    // Every controller's RadioController::mute.
    void mute(bool on);

    void setTrafficColor(const QColor& colour);
    void setEwColor(const QColor& colour);

    void restoreDefaultState() override;
    ChannelActivity activity() const { return m_activity; }

signals:
    void channelSelected(rcid_t id, rcid_t oldIndex, rcid_t newIndex);

protected:
    void removeController(const QString& host) override;
    void connectToHosts() override;
    void onConfigChannelValueChanged(
        const QString& channel, const QString& host, quint16 port, ConfigKey::VALUE_CHANGE_TYPE type) override;

protected slots:
    void onActivityChanged(QString name, ChannelActivity state) override;

private slots:
    // The text argument is not used: the current index decides.
    void onChannelChange(QString channel);

private:
    void setButtonsSelectable(bool selectable);

    ChannelActivity m_activity = CHANNEL_ACTIVITY_IDLE;
    quint32 m_previousIndex = 0;
};
