#pragma once

#include "channeltypes.h"
#include "radiocontroller.h"

#include "ConfigKey.h"

#include <QHash>
#include <QSharedPointer>
#include <QString>
#include <QWidget>

class ColorButton;
class QColor;
class ColorComboBox;

// The base of a channel row of the voice-radio and announcement panels: the ear buttons "L" and
// "R" and the channel selector of the row's form, one RadioController per media server of the
// selected channel, found below the channel subtree ("ActiveRtChannels" or
// "ActiveAnnouncementChannels") / user context / channel, with a value per server (host name =
// TCP port), kept up to date with every change of that subtree and of the configuration
// connection. Clicks and toggles become row signals; the panel's speech requests go to the
// controllers, and their grants, denials and errors come back as row signals with the row id.
//
// A row whose form cannot be opened, or lacks one of "leftChannelButton", "rightChannelButton" or
// "selection", logs a critical line and stays inert (no controllers, no signals).
//
// GUI thread only.
class CommunicationChannel : public QWidget
{
    Q_OBJECT

public:
    ~CommunicationChannel() override;

    void setId(rcid_t id) { m_id = id; }
    rcid_t getId() const { return m_id; }

    // 1 no ear, 2 left, 3 right, 4 both.
    int getState() const;
    // Checks the buttons of that ear state (which emits their toggled).
    void setState(int state);
    // The buttons that have the voice and the sum role for the current sum side.
    ColorButton* getVoiceChannelButton() const;
    ColorButton* getSumChannelButton() const;
    void swapChannels();
    // Nothing to do: the panels call it when they re-read the sum side.
    void updateSumChannel();

    virtual void restoreDefaultState() = 0;
    // Both ear buttons' colours; an incomplete row ignores them.
    void setBlinkColor(const QColor& colour);
    void setAirtimeColor(const QColor& colour);
    void setDeniedColor(const QColor& colour);
    void setOverrideColor(const QColor& colour);
    // The selector's text without line breaks: the channel name in the configuration tree.
    virtual QString selectedChannelString();

    // The number of controllers, and how many of them serve the host.
    int controllerCount() const { return m_controllers.size(); }
    QList<QSharedPointer<RadioController>> controllers(const QString& host) const { return m_controllers.values(host); }

signals:
    void sumChannelButtonClicked(rcid_t id);
    void voiceChannelButtonClicked(rcid_t id);
    void buttonStateChanged(rcid_t id, QString selected, int state);
    void sendingGranted(rcid_t id);
    void sendingDenied(rcid_t id);
    void sendingError(rcid_t id);

public slots:
    virtual void requestCts(char prio);
    virtual void stopSending();

protected:
    CommunicationChannel(const QString& formFile, const QString& channelKey, QWidget* parent = nullptr);

    virtual void setupUi(const QString& formFile);
    virtual void retranslateUi();
    virtual void addController(const QString& channel, const QString& host, quint16 port, Controller::ChannelType type);
    // Every controller of the host.
    virtual void removeController(const QString& host);
    // The host's controllers of that channel only (another channel of the same server keeps its own).
    void removeController(const QString& host, const QString& channel);
    virtual void clear();
    virtual void connectToHosts() = 0;
    virtual void connectChannelToHosts(const QString& channel);
    virtual void onConfigChannelValueChanged(
        const QString& channel, const QString& host, quint16 port, ConfigKey::VALUE_CHANGE_TYPE type);
    void changeEvent(QEvent* event) override;

    // The workstation's colours ("AudioWindow/...") on the selector and both buttons, each then
    // showing its normal colour. Call on a complete row.
    void restoreDefaultColours(ColorComboBox* selector);

    // Whether the form gave all three children; an incomplete row does nothing.
    bool isComplete() const { return m_leftButton && m_rightButton && m_selection; }

    ColorButton* m_rightButton = nullptr;
    ColorButton* m_leftButton = nullptr;
    ColorComboBox* m_selection = nullptr;
    rcid_t m_id = 0;
    ConfigKey m_channelKey;
    QMultiHash<QString, QSharedPointer<RadioController>> m_controllers;

protected slots:
    virtual void onConfigConnectionChanged(bool connected);
    virtual void onConfigValueChanged(QString name, QString value, ConfigKey::VALUE_CHANGE_TYPE type);
    virtual void onLeftChannelClicked();
    virtual void onRightChannelClicked();
    virtual void onLeftChannelToggled(bool enabled);
    virtual void onRightChannelToggled(bool enabled);
    virtual void onActivityChanged(QString name, ChannelActivity state) = 0;
    virtual void onGranted(QString channel);
    virtual void onDenied(QString channel);
    virtual void onError(QString channel);
    RadioController::ChannelType getChannelType();
};
