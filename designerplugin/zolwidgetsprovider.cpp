#include "zolwidgetsprovider.h"

#include "colourwidgetplugins.h"
#include "videowidgetexplugin.h"

ZolWidgetsProvider::ZolWidgetsProvider(QObject* parent)
    : QObject(parent)
{
    m_widgets << new ColorButtonPlugin(this) << new ColorComboBoxPlugin(this) << new ColorLineEditPlugin(this)
              << new VideoWidgetExPlugin(this);
}

QList<QDesignerCustomWidgetInterface*> ZolWidgetsProvider::customWidgets() const
{
    return m_widgets;
}
