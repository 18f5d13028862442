#pragma once

#include <QFrame>

#include <vector>

class QLabel;
class QPushButton;
class QSlider;

// The volume popup of a video tile: a mute button, a volume slider, a reset button and the
// slider's value, from the form "volumecontrol.ui". It covers the bottom strip of its parent,
// hides itself when the keyboard focus goes to a widget other than its own and its focus partners,
// and emits gotHidden when the program (not the window system) hid it. The owner reads and connects
// the controls directly. GUI thread only; lives as long as its parent.
class VolumeControl : public QFrame
{
    Q_OBJECT

public:
    explicit VolumeControl(QWidget* parent);

    // The form's controls; null when the form or the control is missing.
    QPushButton* muteButton() const { return m_muteButton; }
    QSlider* volumeSlider() const { return m_volumeSlider; }
    QPushButton* resetButton() const { return m_resetButton; }
    QLabel* volumeValueLabel() const { return m_volumeValueLabel; }
    // All four controls exist: only then is the popup offered.
    bool isComplete() const;

    // Widgets that may take the focus without closing the popup.
    void setFocusWidgets(const std::vector<QWidget*>& widgets);
    // The focus to the mute button.
    void grabFocus();
    void setDefaultVolume(int volume) { m_defaultVolume = volume; }

signals:
    void gotHidden();

public slots:
    void snapToDefaultVolume();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private slots:
    void slotFocusChanged(QWidget* old, QWidget* now);
    void slotVolumeSliderChanged(int newVal);

private:
    void updatePosition();

    QPushButton* m_muteButton = nullptr;
    QSlider* m_volumeSlider = nullptr;
    QPushButton* m_resetButton = nullptr;
    QLabel* m_volumeValueLabel = nullptr;
    std::vector<QWidget*> m_focusWidgets;
    int m_defaultVolume = 0;
};
