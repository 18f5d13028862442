/*
 * Ties the sliders and buttons of a form to the process-wide mixer. A user's action reaches a slot
 * through the widget's Qt signal; for volume, balance, frequency and filters the slot hands the
 * value to the mixer, then emits the panel's own signal. The programmatic setters mostly move the
 * widget instead of calling the mixer, so they take the same path; setupNotchFilter calls it
 * directly because it carries values no slider holds. The ear of the sum is kept in SumChannel,
 * not here. Widget pointers are tested before use, so a missing widget is skipped.
 */
#include "headset.h"

#include "panelform_p.h"
#include "sumchannel.h"
#include "workstationhelpers.h"
#include "workstationmixer.h"

#include "mixer/Mixer.h"

#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>

#include <cmath>

namespace {

// Two overloads are needed because QLabel and QPushButton share no base class with a setText. A
// null widget is skipped.
void setText(QLabel* label, const QString& text)
{
    if (label)
        label->setText(text);
}

void setText(QPushButton* button, const QString& text)
{
    if (button)
        button->setText(text);
}

void enable(QWidget* widget, bool enabled)
{
    if (widget)
        widget->setEnabled(enabled);
}

// A missing button counts as a filter that is off, so it never blocks the other two.
bool isChecked(const QPushButton* button)
{
    return button && button->isChecked();
}

int valueOf(const QSlider* slider)
{
    return slider ? slider->value() : 0;
}

} // namespace

Headset::Headset(QWidget* parent)
    : QWidget(parent)
{
    // Being called from the constructor, this runs Headset's own setupUi even when a subclass
    // overrides it.
    setupUi();
    // Nobody can be connected to the new object yet, so the signal sent in here reaches no one and
    // only the button text takes effect. A creator that needs the status calls updateSumChannel
    // again after connecting.
    updateSumChannel();

    ::Mixer* mixer = workstation::Mixer::getInstance();
    // The widgets' signals report only later changes, so the state the form starts with is passed
    // to the mixer by hand.
    mixer->setLowpassFilterFreq(2000, 1);
    mixer->enableFilter(Lowpass, isChecked(m_lowpassButton));
    mixer->setHighpassFilterFreq(5600, 1);
    mixer->enableFilter(Highpass, isChecked(m_highpassButton));
    mixer->setNotchFilter(short(valueOf(m_frequencySlider)), 100, 0);
    mixer->enableFilter(Notch, isChecked(m_notchButton));
    mixer->setMasterVolume(masterFactor());
    mixer->setBalance(valueOf(m_balanceSlider));

    // Connected only now, so that loading the form causes no mixer calls or panel signals.
    if (m_lowpassButton)
        connect(m_lowpassButton, &QPushButton::toggled, this, &Headset::onLowpassToggled);
    if (m_highpassButton)
        connect(m_highpassButton, &QPushButton::toggled, this, &Headset::onHighpassToggled);
    if (m_notchButton)
        connect(m_notchButton, &QPushButton::toggled, this, &Headset::onNotchToggled);
    if (m_channelButton)
        connect(m_channelButton, &QPushButton::clicked, this, &Headset::onChannelButtonClicked);
    if (m_volumeSlider)
        connect(m_volumeSlider, &QSlider::valueChanged, this, &Headset::onVolumeChanged);
    if (m_balanceSlider)
        connect(m_balanceSlider, &QSlider::valueChanged, this, &Headset::onBalanceChanged);
    if (m_frequencySlider)
        connect(m_frequencySlider, &QSlider::valueChanged, this, &Headset::onFrequencyChanged);
    if (m_volumePerChannelButton)
        connect(m_volumePerChannelButton, &QPushButton::clicked, this, &Headset::comChannelVolumesClicked);
}

// The lowest slider position stands for silence, not for its dB value; see masterFactor.
int Headset::getMinimumMasterVolume() const
{
    return m_volumeSlider ? m_volumeSlider->minimum() : 0;
}

int Headset::getMaximumMasterVolume() const
{
    return m_volumeSlider ? m_volumeSlider->maximum() : 0;
}

void Headset::setupUi()
{
    // The form has to be loaded first: the lookups below find its widgets by object name.
    loadPanelForm(this, QStringLiteral("headset.ui"));
    m_channelButton = formChild<QPushButton>(this, "channelButton");
    m_volumePerChannelButton = formChild<QPushButton>(this, "volumePerChannelButton");
    m_lowpassButton = formChild<QPushButton>(this, "lowpassButton");
    m_highpassButton = formChild<QPushButton>(this, "highpassButton");
    m_notchButton = formChild<QPushButton>(this, "notchButton");
    m_volumeSlider = formChild<QSlider>(this, "volumeSlider");
    m_balanceSlider = formChild<QSlider>(this, "balanceSlider");
    m_frequencySlider = formChild<QSlider>(this, "frequencySlider");
    m_channelLabel = formChild<QLabel>(this, "channelLabel");
    m_volumeLabel = formChild<QLabel>(this, "volumeLabel");
    m_volumeValueLabel = formChild<QLabel>(this, "volumeValueLabel");
    m_volumeUnitLabel = formChild<QLabel>(this, "volumeUnitLabel");
    m_balanceLabel = formChild<QLabel>(this, "balanceLabel");
    m_balanceValueLabel = formChild<QLabel>(this, "balanceValueLabel");
    m_balanceUnitLabel = formChild<QLabel>(this, "balanceUnitLabel");
    m_lowpassLabel = formChild<QLabel>(this, "lowpassLabel");
    m_highpassLabel = formChild<QLabel>(this, "highpassLabel");
    m_notchLabel = formChild<QLabel>(this, "notchLabel");
    m_frequencyValueLabel = formChild<QLabel>(this, "frequencyValueLabel");
    m_frequencyUnitLabel = formChild<QLabel>(this, "frequencyUnitLabel");
    m_pttLabel = formChild<QLabel>(this, "pttLabel", false);
    formChild<QGroupBox>(this, "groupBox");
}

void Headset::retranslateUi()
{
    if (auto* box = findChild<QGroupBox*>(QStringLiteral("groupBox")))
        box->setTitle(tr("Headset"));
    setText(m_channelLabel, tr("Summe"));
    setText(m_channelButton, tr("Rechts"));
    setText(m_volumePerChannelButton, tr("Lautst. pro Kanal..."));
    setText(m_volumeLabel, tr("Lautstärke"));
    setText(m_volumeUnitLabel, tr("dB"));
    setText(m_balanceLabel, tr("Balance"));
    setText(m_balanceUnitLabel, tr("%"));
    setText(m_lowpassLabel, tr("Tiefpass"));
    setText(m_highpassLabel, tr("Hochpass"));
    setText(m_notchLabel, tr("Sperrfilter"));
    setText(m_frequencyUnitLabel, tr("Hz"));
}

void Headset::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange) {
        retranslateUi();
        // retranslateUi leaves the number labels alone, so they are written again from the
        // sliders.
        if (m_volumeSlider)
            setText(m_volumeValueLabel, QString::number(m_volumeSlider->value()));
        if (m_balanceSlider)
            setText(m_balanceValueLabel, QString::number(m_balanceSlider->value()));
        if (m_frequencySlider)
            setText(m_frequencyValueLabel, QString::number(m_frequencySlider->value()));
    }
    // The base class must see every change event, since it also reacts to style, font and enabled
    // changes.
    QWidget::changeEvent(event);
}

// Converts the slider's dB into a linear amplitude factor, 10^(dB/20): 0 dB gives 1.0, -20 dB
// gives 0.1 and 20 dB gives 10. The slider's minimum is cut to exactly 0.0, because the formula
// alone never reaches silence. Without a slider the output is silent too.
double Headset::masterFactor() const
{
    if (!m_volumeSlider || m_volumeSlider->value() == m_volumeSlider->minimum())
        return 0.0;
    return std::pow(10.0, m_volumeSlider->value() / 20.0);
}

// Acts like a press by the user: onChannelButtonClicked runs and channelButtonClicked is emitted.
// click() does nothing on a disabled button.
void Headset::clickChannelButton()
{
    if (m_channelButton)
        m_channelButton->click();
}

// Shows and reports the side held in SumChannel without changing it. The numbers run opposite
// ways: side 2 (right) is reported as status 1, and side 1 (left) as status 2.
void Headset::updateSumChannel()
{
    const int side = SumChannel::getInstance()->side;
    qDebug("%s %s", ZOL_CODE_POSITION, side == 1 ? "Left" : "Right");
    if (side == 2) {
        emit channelStatusSet(1);
        setText(m_channelButton, tr("Rechts"));
    } else {
        emit channelStatusSet(2);
        setText(m_channelButton, tr("Links"));
    }
}

// Swaps the ear: from side 2, the text becomes "Links", side becomes 1 and status 2 is sent. The
// side is stored before the signals, so a slot that reads SumChannel sees the new one.
void Headset::onChannelButtonClicked()
{
    SumChannel* sum = SumChannel::getInstance();
    if (sum->side == 2) {
        setText(m_channelButton, tr("Links"));
        sum->side = 1;
        emit channelStatusSet(2);
    } else {
        setText(m_channelButton, tr("Rechts"));
        sum->side = 2;
        emit channelStatusSet(1);
    }
    emit channelButtonClicked();
}

// QSlider::setValue emits nothing when the value stays the same, so that case calls the signal
// through the member pointer, without touching the mixer. Otherwise the slider's valueChanged
// leads to the matching slot, which does both.
void Headset::moveOrRepeat(QSlider* slider, int value, void (Headset::*report)(int), Headset* panel)
{
    if (!slider)
        return;
    if (slider->value() == value)
        emit(panel->*report)(value);
    else
        slider->setValue(value);
}

void Headset::setVolume(int value)
{
    moveOrRepeat(m_volumeSlider, value, &Headset::volumeChanged, this);
}

void Headset::setBalance(int value)
{
    moveOrRepeat(m_balanceSlider, value, &Headset::balanceChanged, this);
}

void Headset::setFrequency(int value)
{
    moveOrRepeat(m_frequencySlider, value, &Headset::frequencyChanged, this);
}

void Headset::onVolumeChanged(int vol)
{
    // masterFactor reads the slider, which already holds the new value here; the signal carries
    // the dB number, not the factor.
    workstation::Mixer::getInstance()->setMasterVolume(masterFactor());
    emit volumeChanged(vol);
}

void Headset::onBalanceChanged(int bal)
{
    workstation::Mixer::getInstance()->setBalance(bal);
    emit balanceChanged(bal);
}

void Headset::onFrequencyChanged(int freq)
{
    // Going on would overwrite the bandwidth and amplification just set by setupNotchFilter with
    // 100 and 0, and report the frequency twice.
    if (m_keepNotchSetup)
        return;
    workstation::Mixer::getInstance()->setNotchFilter(short(freq), 100, 0);
    emit frequencyChanged(freq);
}

// The amplification loses its fraction toward zero: 2.9 becomes 2 and -2.9 becomes -2.
void Headset::setupNotchFilter(int frequency, int bandwidth, double amplification)
{
    workstation::Mixer::getInstance()->setNotchFilter(short(frequency), short(bandwidth), short(std::trunc(amplification)));
    if (m_frequencySlider) {
        // The flag holds back only onFrequencyChanged; other receivers of the slider's
        // valueChanged still follow the move.
        m_keepNotchSetup = true;
        m_frequencySlider->setValue(frequency);
        m_keepNotchSetup = false;
    }
    emit frequencyChanged(frequency);
}

QPushButton* Headset::filterButton(int filter) const
{
    switch (filter) {
    case Lowpass:
        return m_lowpassButton;
    case Highpass:
        return m_highpassButton;
    default:
        return m_notchButton;
    }
}

void Headset::emitFilterState(int filter, bool on)
{
    switch (filter) {
    case Lowpass:
        emit lowpassFilterToggled(on);
        break;
    case Highpass:
        emit highpassFilterToggled(on);
        break;
    default:
        emit notchFilterToggled(on);
        break;
    }
}

void Headset::onFilterToggled(int filter, bool on)
{
    if (filter == Notch) {
        enable(m_frequencySlider, on);
        enable(m_frequencyValueLabel, on);
        enable(m_frequencyUnitLabel, on);
    }
    // Adding 1 and 2 modulo 3 gives the two other filters: for Highpass (1) these are Notch (2)
    // and Lowpass (0). If Lowpass is on when Highpass goes on, the Notch button is disabled.
    QPushButton* first = filterButton((filter + 1) % 3);
    QPushButton* second = filterButton((filter + 2) % 3);
    if (on) {
        // At most two filters at a time: the third one's button goes grey.
        if (isChecked(first))
            enable(second, false);
        if (isChecked(second))
            enable(first, false);
    } else {
        // With this filter off there is room for another, so both buttons become usable again.
        enable(first, true);
        enable(second, true);
    }
    workstation::Mixer::getInstance()->enableFilter(filter, on);
    emitFilterState(filter, on);
}

void Headset::onLowpassToggled(bool on)
{
    onFilterToggled(Lowpass, on);
}

void Headset::onHighpassToggled(bool on)
{
    onFilterToggled(Highpass, on);
}

void Headset::onNotchToggled(bool on)
{
    onFilterToggled(Notch, on);
}

// Changes the button rather than the mixer; its toggled signal then runs onFilterToggled. A
// refused request answers with the button's real state, so a caller's display can fall back to it.
void Headset::toggleFilter(int filter, bool on)
{
    QPushButton* button = filterButton(filter);
    if (!button)
        return;
    // setChecked also works on a disabled button, so the grey state alone would not keep a third
    // filter off.
    const bool othersOn = isChecked(filterButton((filter + 1) % 3)) && isChecked(filterButton((filter + 2) % 3));
    if (on == button->isChecked() || othersOn)
        emitFilterState(filter, button->isChecked());
    else
        button->setChecked(on);
}

void Headset::toggleLowpassFilter(bool on)
{
    toggleFilter(Lowpass, on);
}

void Headset::toggleHighpassFilter(bool on)
{
    toggleFilter(Highpass, on);
}

void Headset::toggleNotchFilter(bool on)
{
    toggleFilter(Notch, on);
}

// Filters whose bit is clear stay as they are, and a mask outside 1 to 7 is ignored whole. Mask 5
// (1 + 4) addresses low-pass and notch. The order matters: with all filters off, mask 7 and
// enabled true switch on low-pass and high-pass, and notch is refused and reports false.
void Headset::setFilterState(int filter, bool enabled)
{
    if (filter <= 0 || filter > 7)
        return;
    for (int number = Lowpass; number <= Notch; ++number)
        if (filter & (1 << number))
            toggleFilter(number, enabled);
}

// Changes the label only; the button keeps showing the ear.
void Headset::toggleChannelButtonLabel(bool video)
{
    setText(m_channelLabel, video ? tr("Video") : tr("Summe"));
}

void Headset::pedalSwitchPressed()
{
    setText(m_pttLabel, tr("PTT"));
}

void Headset::pedalSwitchReleased()
{
    setText(m_pttLabel, QString());
}
