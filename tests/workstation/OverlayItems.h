#pragma once

#include "videopresentation/VideoWidget.h"

#include <QStringList>

#include <vector>

// What a view draws as overlay texts: "<template>=<text>" per item, in drawing order.
inline QStringList overlayItemTexts(const VideoWidget& view)
{
    std::vector<ZopTextOverlayItem> items;
    view.getTextItems(&items);
    QStringList texts;
    for (const ZopTextOverlayItem& item : items)
        texts << QString::fromWCharArray(item.getId()) + QLatin1Char('=') + QString::fromWCharArray(item.getText());
    return texts;
}
