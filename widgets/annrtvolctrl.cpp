/*
 * Stacks two volume groups and passes each group's volumeChanged on as a signal of its own. The
 * static getters go through s_instance, which the constructor sets last, once both groups exist.
 */
#include "annrtvolctrl.h"

#include "comchannelvolctrl.h"

#include <QVBoxLayout>

namespace {
AnnRtVolCtrl* s_instance = nullptr;
}

AnnRtVolCtrl::AnnRtVolCtrl(StreamMapping* mapping, QWidget* parent)
    : QWidget(parent)
    , m_layout(new QVBoxLayout(this))
    , m_rtCtrls(nullptr)
    , m_annCtrls(nullptr)
    , m_mapping(mapping)
{
    m_rtCtrls = makeRtCtrls();
    m_annCtrls = makeAnnCtrls();
    m_layout->addWidget(m_rtCtrls);
    m_layout->addWidget(m_annCtrls);
    s_instance = this;
}

AnnRtVolCtrl::~AnnRtVolCtrl()
{
    // Only the newest instance is reachable; an older one going leaves it so.
    if (s_instance == this)
        s_instance = nullptr;
}

ComChannelVolCtrl* AnnRtVolCtrl::makeRtCtrls()
{
    auto* group = new ComChannelVolCtrl(tr("Sprechfunk"), nullptr, this);
    connect(group, &ComChannelVolCtrl::volumeChanged, this, &AnnRtVolCtrl::rtChannelVolumeChanged);
    return group;
}

ComChannelVolCtrl* AnnRtVolCtrl::makeAnnCtrls()
{
    auto* group = new ComChannelVolCtrl(tr("Durchsagen"), m_mapping, this);
    connect(group, &ComChannelVolCtrl::volumeChanged, this, &AnnRtVolCtrl::annChannelVolumeChanged);
    return group;
}

void AnnRtVolCtrl::resetRtCtrls()
{
    // addWidget() appends at the bottom, so both groups are taken out and put back in order;
    // otherwise the new upper group would land under the announcements.
    m_layout->removeWidget(m_rtCtrls);
    m_layout->removeWidget(m_annCtrls);
    delete m_rtCtrls;
    m_rtCtrls = makeRtCtrls();
    m_layout->addWidget(m_rtCtrls);
    m_layout->addWidget(m_annCtrls);
}

void AnnRtVolCtrl::resetAnnCtrls()
{
    m_layout->removeWidget(m_annCtrls);
    // The old group is gone at once, so a pointer fetched earlier from getAnnCtrls() must not be
    // used after this and has to be fetched anew.
    delete m_annCtrls;
    m_annCtrls = makeAnnCtrls();
    m_layout->addWidget(m_annCtrls);
}

ComChannelVolCtrl* AnnRtVolCtrl::getRtCtrls()
{
    return s_instance ? s_instance->m_rtCtrls : nullptr;
}

ComChannelVolCtrl* AnnRtVolCtrl::getAnnCtrls()
{
    return s_instance ? s_instance->m_annCtrls : nullptr;
}

AnnRtVolCtrl* AnnRtVolCtrl::instance()
{
    return s_instance;
}
