#pragma once

#include <QtGlobal>

namespace ZOL_Util {

// One piece of a gather list; the list is sent or queued as one unit.
struct BUFFER
{
    const char* data;
    quint32 length;
};

} // namespace ZOL_Util
