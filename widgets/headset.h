#pragma once

#include <QWidget>

class QGroupBox;
class QLabel;
class QPushButton;
class QSlider;

// The operator's panel for the headset output of the process-wide Mixer: master volume (dB),
// balance (%), the three output filters, the sum ear and the push-to-talk indicator. Every change is
// handed to the Mixer at once and then reported by a signal. Layout from "headset.ui".
class Headset : public QWidget
{
    Q_OBJECT

public:
    explicit Headset(QWidget* parent = nullptr);

    int getMinimumMasterVolume() const;
    int getMaximumMasterVolume() const;

signals:
    void channelButtonClicked();
    // 1 while the sum is on the right ear, 2 while it is on the left ear.
    void channelStatusSet(int value);
    void volumeChanged(int value);
    void balanceChanged(int value);
    void lowpassFilterToggled(bool on);
    void highpassFilterToggled(bool on);
    void notchFilterToggled(bool on);
    void frequencyChanged(int value);
    void comChannelVolumesClicked();

public slots:
    void clickChannelButton();
    void updateSumChannel();
    // Equal to the slider's value: the signal only repeats it.
    void setVolume(int value);
    void setBalance(int value);
    void setFrequency(int value);
    // Refused (the signal then repeats the unchanged state) when already so or when both other
    // filters are on.
    void toggleLowpassFilter(bool on);
    void toggleHighpassFilter(bool on);
    void toggleNotchFilter(bool on);
    // Bit mask: 1 low-pass, 2 high-pass, 4 notch.
    void setFilterState(int filter, bool enabled);
    // Bandwidth and amplification stay in force until the slider is moved again.
    void setupNotchFilter(int frequency, int bandwidth, double amplification);
    void toggleChannelButtonLabel(bool video);
    void pedalSwitchPressed();
    void pedalSwitchReleased();

protected:
    void changeEvent(QEvent* event) override;
    virtual void setupUi();
    virtual void retranslateUi();

private slots:
    void onChannelButtonClicked();
    void onLowpassToggled(bool on);
    void onHighpassToggled(bool on);
    void onNotchToggled(bool on);
    void onVolumeChanged(int vol);
    void onBalanceChanged(int bal);
    void onFrequencyChanged(int freq);

private:
    enum FilterNumber
    {
        Lowpass = 0,
        Highpass = 1,
        Notch = 2
    };
    QPushButton* filterButton(int filter) const;
    void onFilterToggled(int filter, bool on);
    void emitFilterState(int filter, bool on);
    void toggleFilter(int filter, bool on);
    // The slider's value repeated when equal, else the slider moved (its change reports).
    static void moveOrRepeat(QSlider* slider, int value, void (Headset::*report)(int), Headset* panel);
    double masterFactor() const;

    QPushButton* m_channelButton = nullptr;
    QPushButton* m_volumePerChannelButton = nullptr;
    QPushButton* m_lowpassButton = nullptr;
    QPushButton* m_highpassButton = nullptr;
    QPushButton* m_notchButton = nullptr;
    QSlider* m_volumeSlider = nullptr;
    QSlider* m_balanceSlider = nullptr;
    QSlider* m_frequencySlider = nullptr;
    QLabel* m_channelLabel = nullptr;
    QLabel* m_volumeLabel = nullptr;
    QLabel* m_volumeValueLabel = nullptr;
    QLabel* m_volumeUnitLabel = nullptr;
    QLabel* m_balanceLabel = nullptr;
    QLabel* m_balanceValueLabel = nullptr;
    QLabel* m_balanceUnitLabel = nullptr;
    QLabel* m_lowpassLabel = nullptr;
    QLabel* m_highpassLabel = nullptr;
    QLabel* m_notchLabel = nullptr;
    QLabel* m_frequencyValueLabel = nullptr;
    QLabel* m_frequencyUnitLabel = nullptr;
    QLabel* m_pttLabel = nullptr;
    // While a profile's notch is shown on the slider, its bandwidth and amplification stay.
    bool m_keepNotchSetup = false;
};
