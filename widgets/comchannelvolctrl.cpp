/*
 * Builds one grid row per channel with name, slider, value and reset button, and reports volume
 * changes by channel name. Sliders and reset buttons carry that name as a property, so shared
 * slots can tell from sender() which channel is meant. A drag is reported once, on release, while
 * other changes are reported at once; the property oldVal holds the last reported value for that
 * comparison. The mapping is optional and affects only the displayed names.
 */
#include "comchannelvolctrl.h"

#include "streammapping.h"
#include "workstationhelpers.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <QVariant>

namespace {
const char* const kChannelName = "channelName";
const char* const kOldVal = "oldVal";
const char* const kInternalName = "internalName";
} // namespace

ComChannelVolCtrl::ComChannelVolCtrl(const QString& title, StreamMapping* mapping, QWidget* parent)
    : QFrame(parent)
    , m_group(new QGroupBox(title, this))
    , m_grid(new QGridLayout(m_group))
    , m_mapping(mapping)
{
    m_group->setFlat(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_group);
    if (m_mapping)
        connect(m_mapping, &StreamMapping::changed, this, &ComChannelVolCtrl::slotStreamMappingChanged);
}

void ComChannelVolCtrl::addChannel(const QString& channelName, int volume)
{
    // A second row under the same name would replace the first one's entry in m_channels, so
    // duplicates are refused.
    if (m_channels.contains(channelName)) {
        qWarning("%s ComChannelVolCtrl::addChannel: alrady having channel %s --> ignored", ZOL_CODE_POSITION,
            qUtf8Printable(channelName));
        return;
    }
    // An empty QGridLayout already reports one row. The first channel therefore needs the test for
    // an item at 0, 0 to get row 0; after it rowCount() is still 1, but the cell is filled and the
    // next channel gets row 1.
    const int row = m_grid->rowCount() == 1 && !m_grid->itemAtPosition(0, 0) ? 0 : m_grid->rowCount();

    auto* name = new QLabel(m_mapping ? m_mapping->displayName(channelName) : channelName, m_group);
    // The configured name is kept beside the displayed one, because a new mapping must be applied
    // to the original name.
    name->setProperty(kInternalName, channelName);
    m_grid->addWidget(name, row, 0);

    auto* slider = new QSlider(Qt::Horizontal, m_group);
    slider->setRange(-50, 20);
    slider->setTickInterval(10);
    slider->setTickPosition(QSlider::TicksBothSides);
    slider->setValue(volume);
    slider->setProperty(kChannelName, channelName);
    slider->setProperty(kOldVal, volume);
    m_grid->addWidget(slider, row, 1);

    // Read back from the slider, which clamps to its range: a volume of 30 shows as 20.
    auto* value = new QLabel(QString::number(slider->value()), m_group);
    value->setMinimumWidth(25);
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_grid->addWidget(value, row, 2);
    m_grid->addWidget(new QLabel(QStringLiteral("dB"), m_group), row, 3);

    auto* reset = new QPushButton(QIcon(QStringLiteral(":/restart.svg")), QString(), m_group);
    reset->setAutoDefault(false);
    reset->setProperty(kChannelName, channelName);
    m_grid->addWidget(reset, row, 4);
    connect(reset, &QPushButton::clicked, this, &ComChannelVolCtrl::slotDefaultVolBtnClicked);

    // Connected last, so that building the row reports nothing.
    connect(slider, &QSlider::sliderReleased, this, &ComChannelVolCtrl::slotSliderReleased);
    connect(slider, &QSlider::valueChanged, this, &ComChannelVolCtrl::slotSliderValueChanged);
    // The label follows every step of a drag, although volumeChanged waits for the release.
    connect(slider, &QSlider::valueChanged, value, qOverload<int>(&QLabel::setNum));

    m_channels.insert(channelName, ComChannelVolData{ volume, slider });
}

QSlider* ComChannelVolCtrl::sliderOf(const QString& channelName, const char* caller) const
{
    const auto found = m_channels.constFind(channelName);
    if (found == m_channels.constEnd()) {
        qWarning("%s ComChannelVolCtrl::%s: no such channel %s", ZOL_CODE_POSITION, caller, qUtf8Printable(channelName));
        return nullptr;
    }
    return found->slider;
}

// An unknown channel gives 0 after a warning, which a caller cannot tell from a real 0 dB.
int ComChannelVolCtrl::getDefaultVol(const QString& channelName) const
{
    return sliderOf(channelName, "getDefaultVol") ? m_channels.value(channelName).defaultVolume : 0;
}

int ComChannelVolCtrl::getCurrentVol(const QString& channelName) const
{
    const QSlider* slider = sliderOf(channelName, "getCurrentVol");
    return slider ? slider->value() : 0;
}

// The receiver is tied to the slider itself and so gets each step of a drag, unlike listeners to
// volumeChanged. The member must come from SLOT() or SIGNAL() and accept an int.
void ComChannelVolCtrl::connectToVolumeChanged(const QString& channelName, QObject* receiver, const char* member)
{
    if (QSlider* slider = sliderOf(channelName, "connectToVolumeChanged"))
        connect(slider, SIGNAL(valueChanged(int)), receiver, member);
}

void ComChannelVolCtrl::report(QSlider* slider)
{
    emit volumeChanged(slider->property(kChannelName).toString(), slider->value());
}

void ComChannelVolCtrl::slotSliderValueChanged(int val)
{
    auto* slider = qobject_cast<QSlider*>(sender());
    // While the handle is held, slotSliderReleased does the reporting. Keys, the wheel and
    // setValue pass this test and report immediately.
    if (!slider || slider->isSliderDown())
        return;
    report(slider);
    slider->setProperty(kOldVal, val);
}

void ComChannelVolCtrl::slotSliderReleased()
{
    auto* slider = qobject_cast<QSlider*>(sender());
    // Dragging from 0 to 5 reports 5 once; dragging away and back to 0 before the release reports
    // nothing.
    if (!slider || slider->property(kOldVal).toInt() == slider->value())
        return;
    report(slider);
    slider->setProperty(kOldVal, slider->value());
}

void ComChannelVolCtrl::slotDefaultVolBtnClicked()
{
    const QString name = sender() ? sender()->property(kChannelName).toString() : QString();
    const auto found = m_channels.constFind(name);
    // setValue runs through valueChanged, so a reset is reported like any other change, and not at
    // all if the slider already stands at the default.
    if (found != m_channels.constEnd())
        found->slider->setValue(found->defaultVolume);
}

void ComChannelVolCtrl::slotStreamMappingChanged()
{
    if (!m_mapping)
        return;
    for (int row = 0; row < m_grid->rowCount(); ++row) {
        // Cells can be empty, as in a grid without channels, so both the item and the label type
        // are checked.
        QLayoutItem* item = m_grid->itemAtPosition(row, 0);
        if (auto* label = item ? qobject_cast<QLabel*>(item->widget()) : nullptr)
            label->setText(m_mapping->displayName(label->property(kInternalName).toString()));
    }
}
