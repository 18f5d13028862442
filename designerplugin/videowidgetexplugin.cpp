#include "videowidgetexplugin.h"

#include "widgets/videowidgetex.h"

#include "Configuration.h"

#include <QSettings>

#include <memory>

VideoWidgetExPlugin::VideoWidgetExPlugin(QObject* parent)
    : WidgetPlugin(QStringLiteral("VideoWidgetEx"), QStringLiteral("Radio Circuit"), parent)
{
}

QWidget* VideoWidgetExPlugin::createWidget(QWidget* parent)
{
    VideoWidget::DEINTERLACING_MODE mode;
    ZOP_PAINT_ENGINE engine;
    {
        const std::unique_ptr<QSettings> settings(Configuration::getConfigurationFromApplicationName());
        // Case counts: "VerticalSmoothing" is no known word and means none.
        mode = ZOL_Streaming::deinterlacingModeFromWord(
            settings->value(QStringLiteral("General/interlacingMode"), QStringLiteral("none")).toString());
        const QString renderEngine =
            settings->value(QStringLiteral("General/videoRenderEngine"), QStringLiteral("opengl")).toString();
        engine = renderEngine == QLatin1String("auto") ? ZOP_PAINT_ENGINE_AUTO : ZOP_PAINT_ENGINE_OPENGL;
    }
    return new VideoWidgetEx(mode, engine, parent);
}
