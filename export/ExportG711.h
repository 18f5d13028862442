#pragma once

// The A-law pair of the export's mixing of multi-track audio lines. The sign bit is read and
// written inverted (set means negative) and a negative sample is coded from its plain magnitude;
// used only as a pair (decode, add, encode) the inversion cancels, so standard A-law in gives
// standard A-law out. Pure functions; any thread.
namespace Export {

short _G711_ALaw2Linear(unsigned char code);
unsigned char _G711_Linear2ALaw(short sample);

} // namespace Export
