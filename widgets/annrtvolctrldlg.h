#pragma once

#include <QDialog>
#include <QRect>

class AnnRtVolCtrl;
class StreamMapping;

// The per-channel volume dialog: an AnnRtVolCtrl in a scroll area. It keeps its place on the
// screen between showings, in memory only.
class AnnRtVolCtrlDlg : public QDialog
{
    Q_OBJECT

public:
    explicit AnnRtVolCtrlDlg(StreamMapping* mapping, QWidget* parent = nullptr);

    AnnRtVolCtrl* getCtrl() const { return m_ctrl; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

public slots:
    void reject() override;

private:
    AnnRtVolCtrl* m_ctrl;
    QRect m_geometry;
};
