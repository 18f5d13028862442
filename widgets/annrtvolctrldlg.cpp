/*
 * Wraps the volume control in a resizable scroll area and stores the window's geometry on closing
 * or rejecting, to set it again on the next showing.
 */
#include "annrtvolctrldlg.h"

#include "annrtvolctrl.h"

#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

AnnRtVolCtrlDlg::AnnRtVolCtrlDlg(StreamMapping* mapping, QWidget* parent)
    : QDialog(parent)
    , m_ctrl(new AnnRtVolCtrl(mapping, nullptr))
{
    auto* layout = new QVBoxLayout(this);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setWidget(m_ctrl);
    layout->addWidget(scroll);
    setMinimumWidth(80 * fontMetrics().averageCharWidth());
}

void AnnRtVolCtrlDlg::closeEvent(QCloseEvent* event)
{
    m_geometry = geometry();
    QDialog::closeEvent(event);
}

void AnnRtVolCtrlDlg::reject()
{
    m_geometry = geometry();
    QDialog::reject();
}

void AnnRtVolCtrlDlg::showEvent(QShowEvent* event)
{
    // A spontaneous event comes from the window system, and before the first close the stored
    // rectangle is invalid; both leave the geometry alone.
    if (!event->spontaneous() && m_geometry.isValid())
        setGeometry(m_geometry);
    QDialog::showEvent(event);
}
