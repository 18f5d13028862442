#pragma once

#include "widgetplugin.h"

// Builds each VideoWidgetEx with the deinterlacing and paint engine of the running application's own
// settings file ("General/interlacingMode", "General/videoRenderEngine").
class VideoWidgetExPlugin : public WidgetPlugin
{
    Q_OBJECT

public:
    explicit VideoWidgetExPlugin(QObject* parent = nullptr);
    QWidget* createWidget(QWidget* parent) override;
};
