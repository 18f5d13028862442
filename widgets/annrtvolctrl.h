#pragma once

#include <QWidget>

class ComChannelVolCtrl;
class QVBoxLayout;
class StreamMapping;

// The voice-radio group "Sprechfunk" above the announcement group "Durchsagen". The most recently
// built instance is reachable process-wide; each channel's controller finds its row through it.
// The groups are replaced by the resets, so connections to their rows end with them.
class AnnRtVolCtrl : public QWidget
{
    Q_OBJECT

public:
    // The mapping (not owned) names the announcement rows only.
    explicit AnnRtVolCtrl(StreamMapping* mapping, QWidget* parent = nullptr);
    ~AnnRtVolCtrl() override;

    void resetRtCtrls();
    void resetAnnCtrls();

    // The groups of the most recently built instance; null once it is gone.
    static ComChannelVolCtrl* getRtCtrls();
    static ComChannelVolCtrl* getAnnCtrls();
    static AnnRtVolCtrl* instance();

signals:
    void rtChannelVolumeChanged(QString channel, int voldb);
    void annChannelVolumeChanged(QString channel, int voldb);

private:
    ComChannelVolCtrl* makeRtCtrls();
    ComChannelVolCtrl* makeAnnCtrls();

    QVBoxLayout* m_layout;
    ComChannelVolCtrl* m_rtCtrls;
    ComChannelVolCtrl* m_annCtrls;
    StreamMapping* m_mapping;
};
