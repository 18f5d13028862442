#pragma once

#include <QColor>
#include <QString>

#include <memory>

namespace workstation {

// The window settings of the main audio window; every field is optional. Present values are
// shared between copies of the record.
struct AudioDialogProfile
{
    template <typename T>
    using Shared = std::shared_ptr<const T>;

    Shared<QString> title;
    Shared<int> display_number;
    Shared<int> x;
    Shared<int> y;
    Shared<int> width;
    Shared<int> height;
    Shared<QColor> request_color;
    Shared<QColor> send_color;
    Shared<QColor> request_denied_color;
    Shared<QColor> activity_color;
    Shared<QColor> ew_color;
    Shared<QColor> override_color;
    Shared<QColor> incoming_intercom_color;
    Shared<bool> visible;
    Shared<bool> window_decoration;
};

} // namespace workstation
