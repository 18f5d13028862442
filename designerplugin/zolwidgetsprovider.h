#pragma once

// zolwidgetsplugin: the Designer widget collection of libzolwidgets. Layer: above libzolwidgets
// ("widgets/colorbutton.h") and libZOL_Util; nothing includes it, Qt loads it. No state beyond the
// plug-in objects, no threads or timers: the widgets' behaviour is theirs.

#include <QList>
#include <QObject>
#include <QtUiPlugin/QDesignerCustomWidgetCollectionInterface>

// The collection Qt's plug-in loader hands out: one plug-in object per widget, children of the
// provider.
class ZolWidgetsProvider : public QObject, public QDesignerCustomWidgetCollectionInterface
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QDesignerCustomWidgetCollectionInterface")
    Q_INTERFACES(QDesignerCustomWidgetCollectionInterface)

public:
    explicit ZolWidgetsProvider(QObject* parent = nullptr);

    QList<QDesignerCustomWidgetInterface*> customWidgets() const override;

private:
    QList<QDesignerCustomWidgetInterface*> m_widgets;
};
