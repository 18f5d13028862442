#pragma once

// Connects two blocking TCP sockets over 127.0.0.1 (kernel default buffers) through a listener
// that is closed again: *connecting is the side that connected, *accepted the side accepted.
// False, with nothing left open, when any step fails.
bool loopbackPair(int* connecting, int* accepted);
