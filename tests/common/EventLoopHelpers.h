#pragma once

#include <functional>

// Runs the calling thread's event loop until the predicate holds or the time-out passes; returns
// whether it holds. The time-out only guards against hangs (generous for loaded machines): passing
// tests never reach it.
bool waitUntil(const std::function<bool()>& predicate, int timeoutMs = 15000);

// Runs the function in a new QThread (with its own event dispatcher) and waits for the thread to end.
void runInQThread(const std::function<void()>& function);
