#include "communicationchannel.h"

#include "colorbutton.h"
#include "colorcombobox.h"
#include "sumchannel.h"
#include "workstationhelpers.h"

#include "Configuration.h"
#include "UserContext.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEvent>
#include <QFile>
#include <QSettings>
#include <QUiLoader>
#include <QVBoxLayout>

namespace {

int sumSide()
{
    return SumChannel::getInstance()->side;
}

} // namespace

CommunicationChannel::CommunicationChannel(const QString& formFile, const QString& channelKey, QWidget* parent)
    : QWidget(parent)
    , m_channelKey(channelKey)
{
    setupUi(formFile);
    if (!isComplete())
        return;
    connect(m_leftButton, &QAbstractButton::clicked, this, &CommunicationChannel::onLeftChannelClicked);
    connect(m_rightButton, &QAbstractButton::clicked, this, &CommunicationChannel::onRightChannelClicked);
    connect(m_leftButton, &QAbstractButton::toggled, this, &CommunicationChannel::onLeftChannelToggled);
    connect(m_rightButton, &QAbstractButton::toggled, this, &CommunicationChannel::onRightChannelToggled);
    connect(&m_channelKey, &ConfigKey::connectionToServerChanged, this,
        &CommunicationChannel::onConfigConnectionChanged);
    connect(&m_channelKey, &ConfigKey::valueChanged, this, &CommunicationChannel::onConfigValueChanged);
}

CommunicationChannel::~CommunicationChannel()
{
    clear();
}

void CommunicationChannel::setupUi(const QString& formFile)
{
    const QString path = QStringLiteral("%1/%2").arg(Configuration::getUiDirectory(), formFile);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCritical("%s cannot open %s: %s", ZOL_CODE_POSITION, qUtf8Printable(path), qUtf8Printable(file.errorString()));
        QCoreApplication::quit();
        return;
    }
    QUiLoader loader;
    QWidget* form = loader.load(&file, this);
    file.close();
    if (!form) {
        qCritical("%s cannot load %s: %s", ZOL_CODE_POSITION, qUtf8Printable(path), qUtf8Printable(loader.errorString()));
        return;
    }
    auto* layout = new QVBoxLayout;
    layout->addWidget(form);
    setLayout(layout);
    setWindowTitle(form->windowTitle());
    m_rightButton = findChild<ColorButton*>(QStringLiteral("rightChannelButton"));
    m_leftButton = findChild<ColorButton*>(QStringLiteral("leftChannelButton"));
    m_selection = findChild<ColorComboBox*>(QStringLiteral("selection"));
    const struct
    {
        const QObject* child;
        const char* description;
    } children[] = {
        { m_rightButton, "ColorButton \"rightChannelButton\"" },
        { m_leftButton, "ColorButton \"leftChannelButton\"" },
        { m_selection, "ColorComboBox \"selection\"" },
    };
    for (const auto& child : children) {
        if (!child.child)
            qCritical("%s %s has no %s: the row stays inert", ZOL_CODE_POSITION, qUtf8Printable(path), child.description);
    }
    QMetaObject::connectSlotsByName(this);
}

void CommunicationChannel::retranslateUi()
{
    if (m_leftButton)
        m_leftButton->setText(tr("L"));
    if (m_rightButton)
        m_rightButton->setText(tr("R"));
}

void CommunicationChannel::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslateUi();
    else if (event->type() == QEvent::EnabledChange && isComplete())
        onActivityChanged(QString(), CHANNEL_ACTIVITY_IDLE);
    QWidget::changeEvent(event);
}

int CommunicationChannel::getState() const
{
    if (!isComplete())
        return 1;
    return ChannelState::earStateOf(m_leftButton->isChecked(), m_rightButton->isChecked());
}

void CommunicationChannel::setState(int state)
{
    qDebug() << ZOL_CODE_POSITION << state;
    if (!isComplete())
        return;
    m_leftButton->setChecked(state == 2 || state == 4);
    m_rightButton->setChecked(state == 3 || state == 4);
}

ColorButton* CommunicationChannel::getVoiceChannelButton() const
{
    return sumSide() == 1 ? m_rightButton : m_leftButton;
}

ColorButton* CommunicationChannel::getSumChannelButton() const
{
    return sumSide() == 1 ? m_leftButton : m_rightButton;
}

void CommunicationChannel::swapChannels()
{
    if (isComplete())
        getVoiceChannelButton()->swap(*getSumChannelButton());
}

void CommunicationChannel::updateSumChannel()
{
}

QString CommunicationChannel::selectedChannelString()
{
    return m_selection ? m_selection->currentText().remove(QLatin1Char('\n')) : QString();
}

RadioController::ChannelType CommunicationChannel::getChannelType()
{
    const QString name = m_channelKey.getName();
    if (name == QLatin1String("ActiveRtChannels"))
        return Controller::VOICE_RADIO_CHANNEL;
    if (name == QLatin1String("ActiveAnnouncementChannels"))
        return Controller::ANNOUNCEMENT_CHANNEL;
    return Controller::OTHER_CHANNEL;
}

void CommunicationChannel::requestCts(char prio)
{
    ColorButton* voice = getVoiceChannelButton();
    if (!voice || !voice->isChecked())
        return;
    qDebug() << ZOL_CODE_POSITION << m_id << int(static_cast<signed char>(prio));
    for (const QSharedPointer<RadioController>& controller : qAsConst(m_controllers))
        controller->requestCts(prio);
}

void CommunicationChannel::stopSending()
{
    qDebug() << ZOL_CODE_POSITION << m_id;
    for (const QSharedPointer<RadioController>& controller : qAsConst(m_controllers))
        controller->stopSending();
}

void CommunicationChannel::addController(
    const QString& channel, const QString& host, quint16 port, Controller::ChannelType type)
{
    qDebug() << ZOL_CODE_POSITION << host << port << int(type);
    if (!isComplete())
        return;
    QSharedPointer<RadioController> controller(
        new RadioController(channel, host, port, type, m_leftButton, m_rightButton, this));
    m_controllers.insert(host, controller);
    connect(controller.data(), &RadioController::granted, this, &CommunicationChannel::onGranted);
    connect(controller.data(), &RadioController::denied, this, &CommunicationChannel::onDenied);
    connect(controller.data(), &RadioController::error, this, &CommunicationChannel::onError);
    connect(controller.data(), &Controller::channelActivityChanged, this, &CommunicationChannel::onActivityChanged);
}

void CommunicationChannel::removeController(const QString& host)
{
    qDebug() << ZOL_CODE_POSITION << host;
    m_controllers.remove(host);
}

void CommunicationChannel::removeController(const QString& host, const QString& channel)
{
    qDebug() << ZOL_CODE_POSITION << host << channel;
    for (auto it = m_controllers.find(host); it != m_controllers.end() && it.key() == host;) {
        if (it.value()->getName() == channel)
            it = m_controllers.erase(it);
        else
            ++it;
    }
}

void CommunicationChannel::clear()
{
    stopSending();
    m_controllers.clear();
}

void CommunicationChannel::connectChannelToHosts(const QString& channel)
{
    qDebug() << ZOL_CODE_POSITION << channel;
    const Controller::ChannelType type = getChannelType();
    const QString& context = *UserContext::getInstance();
    QList<ConfigKey> contexts;
    m_channelKey.getSubKeys(&contexts);
    for (const ConfigKey& contextKey : qAsConst(contexts)) {
        if (contextKey.getName() != context)
            continue;
        QList<ConfigKey> channels;
        contextKey.getSubKeys(&channels);
        for (const ConfigKey& channelKey : qAsConst(channels)) {
            if (channelKey.getName() != channel)
                continue;
            QStringList hosts;
            channelKey.getValueNames(&hosts);
            for (const QString& host : qAsConst(hosts))
                addController(channel, host, quint16(channelKey.getValue(host).toInt()), type);
        }
    }
}

void CommunicationChannel::onConfigValueChanged(QString name, QString value, ConfigKey::VALUE_CHANGE_TYPE type)
{
    const QString selected = selectedChannelString();
    qDebug() << ZOL_CODE_POSITION << int(type) << name << selected;
    const QStringList parts = name.split(QLatin1Char('/'));
    const quint16 port = quint16(value.toInt());
    if (parts.size() == 3 && parts.at(0) == *UserContext::getInstance() && parts.at(1) == selected)
        onConfigChannelValueChanged(selected, parts.at(2), port, type);
}

void CommunicationChannel::onConfigChannelValueChanged(
    const QString& channel, const QString& host, quint16 port, ConfigKey::VALUE_CHANGE_TYPE type)
{
    qDebug() << ZOL_CODE_POSITION << int(type) << channel << "=" << host << ":" << port;
    switch (type) {
    case ConfigKey::VALUE_NEW:
        addController(channel, host, port, getChannelType());
        break;
    case ConfigKey::VALUE_CHANGED:
        removeController(host, channel);
        addController(channel, host, port, getChannelType());
        break;
    case ConfigKey::VALUE_DELETED:
        removeController(host, channel);
        restoreDefaultState();
        break;
    default:
        break;
    }
}

void CommunicationChannel::onConfigConnectionChanged(bool connected)
{
    qDebug() << ZOL_CODE_POSITION << (connected ? "online" : "offline");
    if (connected) {
        connectToHosts();
    } else {
        clear();
        restoreDefaultState();
    }
}

void CommunicationChannel::onLeftChannelClicked()
{
    qDebug() << ZOL_CODE_POSITION << sumSide();
    if (sumSide() == 1)
        emit sumChannelButtonClicked(m_id);
    else
        emit voiceChannelButtonClicked(m_id);
}

void CommunicationChannel::onRightChannelClicked()
{
    qDebug() << ZOL_CODE_POSITION << sumSide();
    if (sumSide() == 2)
        emit sumChannelButtonClicked(m_id);
    else
        emit voiceChannelButtonClicked(m_id);
}

void CommunicationChannel::onLeftChannelToggled(bool)
{
    emit buttonStateChanged(m_id, m_selection->currentText(), getState());
}

void CommunicationChannel::onRightChannelToggled(bool)
{
    emit buttonStateChanged(m_id, m_selection->currentText(), getState());
}

void CommunicationChannel::onGranted(QString channel)
{
    qDebug() << ZOL_CODE_POSITION << m_id << channel;
    emit sendingGranted(m_id);
}

void CommunicationChannel::onDenied(QString channel)
{
    qDebug() << ZOL_CODE_POSITION << m_id << channel;
    emit sendingDenied(m_id);
}

void CommunicationChannel::onError(QString channel)
{
    qDebug() << ZOL_CODE_POSITION << m_id << channel;
    emit sendingError(m_id);
}

void CommunicationChannel::setBlinkColor(const QColor& colour)
{
    if (!isComplete())
        return;
    m_leftButton->setBlinkColor(colour);
    m_rightButton->setBlinkColor(colour);
}

void CommunicationChannel::setAirtimeColor(const QColor& colour)
{
    if (!isComplete())
        return;
    m_leftButton->setAirtimeColor(colour);
    m_rightButton->setAirtimeColor(colour);
}

void CommunicationChannel::setDeniedColor(const QColor& colour)
{
    if (!isComplete())
        return;
    m_leftButton->setDeniedColor(colour);
    m_rightButton->setDeniedColor(colour);
}

void CommunicationChannel::setOverrideColor(const QColor& colour)
{
    if (!isComplete())
        return;
    m_leftButton->setOverrideColor(colour);
    m_rightButton->setOverrideColor(colour);
}

void CommunicationChannel::restoreDefaultColours(ColorComboBox* selector)
{
    const auto colour = [](const char* key, const char* fallback) {
        return QColor(getSettings()->value(QLatin1String(key), QLatin1String(fallback)).toString());
    };
    selector->setTrafficColor(colour("AudioWindow/trafficColor", "#FFFF00"));
    selector->setEwColor(colour("AudioWindow/ewColor", "#FF0000"));
    selector->restoreColor();
    setBlinkColor(colour("AudioWindow/radioBlinkColor", "#FFFF00"));
    setAirtimeColor(colour("AudioWindow/airtimeColor", "#00FF00"));
    setDeniedColor(colour("AudioWindow/deniedColor", "#FF0000"));
    setOverrideColor(colour("AudioWindow/overrideColor", "#0000FF"));
    m_leftButton->restoreColor();
    m_rightButton->restoreColor();
}
