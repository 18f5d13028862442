#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class StreamMapping;

namespace workstation {

// The video side as the remote-control server sees it. This form holds no presentation groups
// yet: enabling does nothing, no dialog exists, so there is no dialog state to report.
//
// GUI thread only.
class StreamManager : public QObject
{
    Q_OBJECT

public:
    // The mapping is lent, not owned.
    explicit StreamManager(StreamMapping* mapping);

    // The video dialog states after the profiles of the dialog ("*" every dialog) were dropped.
    QStringList deleteVideoProfile(const QString& dialog);
    // Builds the video dialogs of the settings group "VideoWindows".
    void createDialogs();

public slots:
    void setEnabled(bool enabled);
    void refreshMuteState();

signals:
    void rcpMessage(const QString& message);

private:
    StreamMapping* m_mapping;
};

} // namespace workstation
