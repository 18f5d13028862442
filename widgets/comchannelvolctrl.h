#pragma once

#include <QFrame>
#include <QMap>
#include <QString>

class QGridLayout;
class QGroupBox;
class QSlider;
class StreamMapping;

// One titled group of channel volume rows: name, slider (-50 to +20 dB), value, "dB" and a reset
// button. A finished change is reported once as volumeChanged: keyboard, wheel and programmatic
// steps at once, a mouse drag at its release (not at all when it ends where it began). Receivers
// connected through connectToVolumeChanged see every step. Built in code; GUI thread only.
class ComChannelVolCtrl : public QFrame
{
    Q_OBJECT

public:
    struct ComChannelVolData
    {
        int defaultVolume; // as given to addChannel, unclamped
        QSlider* slider; // owned by the group box
    };

    // With a mapping (not owned), the rows show its display names and follow its changes.
    ComChannelVolCtrl(const QString& title, StreamMapping* mapping, QWidget* parent = nullptr);

    // A name already present is refused with a warning.
    void addChannel(const QString& channelName, int volume);
    // 0 and a warning for a name without a row.
    int getDefaultVol(const QString& channelName) const;
    int getCurrentVol(const QString& channelName) const;
    // The row slider's valueChanged(int) to member (a SLOT() text) of receiver.
    void connectToVolumeChanged(const QString& channelName, QObject* receiver, const char* member);

signals:
    void volumeChanged(QString channelName, int val);

private slots:
    void slotDefaultVolBtnClicked();
    void slotSliderReleased();
    void slotSliderValueChanged(int val);
    void slotStreamMappingChanged();

private:
    QSlider* sliderOf(const QString& channelName, const char* caller) const;
    void report(QSlider* slider);

    QMap<QString, ComChannelVolData> m_channels;
    QGroupBox* m_group;
    QGridLayout* m_grid;
    StreamMapping* m_mapping;
};
