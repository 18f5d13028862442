#include "ExportG711.h"

namespace Export {

short _G711_ALaw2Linear(unsigned char code)
{
    const int v = code ^ 0x55;
    const int mantissa = v & 0x0F;
    const int segment = (v >> 4) & 7;
    const int magnitude = segment == 0 ? 16 * mantissa + 8 : (16 * mantissa + 264) << (segment - 1);
    return short((code & 0x80) ? -magnitude : magnitude);
}

unsigned char _G711_Linear2ALaw(short sample)
{
    if (sample == -32768)
        return 0xAA;
    const int sign = sample < 0 ? 0x80 : 0;
    const int m = sample < 0 ? -int(sample) : int(sample);
    // Segment by the highest set bit from 256 up; the mantissa is the four bits below it.
    int code = m >> 4;
    for (int segment = 7; segment >= 1; --segment) {
        if (m >= (128 << segment)) {
            code = (segment << 4) | ((m >> (segment + 3)) & 0x0F);
            break;
        }
    }
    return (unsigned char)((sign | code) ^ 0x55);
}

} // namespace Export
