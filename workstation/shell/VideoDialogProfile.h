#pragma once

#include <QColor>
#include <QString>

#include <optional>

namespace workstation {

// The window settings of one video dialog as a profile command gives them. Only dialog_id is
// always set; an absent field leaves the dialog's current value as it is.
struct VideoDialogProfile
{
    QString dialog_id;
    std::optional<QString> title;
    std::optional<int> display_number;
    std::optional<int> x;
    std::optional<int> y;
    std::optional<int> width;
    std::optional<int> height;
    std::optional<QColor> dialog_background_color;
    std::optional<QColor> video_background_color;
    std::optional<QColor> video_standby_color;
    std::optional<QColor> ptz_color; // carried, applied nowhere
    std::optional<QColor> live_frame_color;
    std::optional<QColor> live_text_color;
    std::optional<QColor> playback_frame_color;
    std::optional<QColor> playback_text_color;
    std::optional<QColor> import_frame_color;
    std::optional<QColor> import_text_color;
    std::optional<bool> visible;
    std::optional<bool> status_visible;
    std::optional<int> time_format; // 1: date-time group, else the normal display
    std::optional<bool> window_decoration;
};

} // namespace workstation
