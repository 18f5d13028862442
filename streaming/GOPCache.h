#pragma once

#include "GOP.h"

#include <QList>

// A few recently seen units, looked up by time: the unit holding a time, and its neighbours.
// One thread.
class GOPCache
{
public:
    explicit GOPCache(size_t capacity);

    // Replaces the cached unit holding the new unit's begin; when still full drops the oldest;
    // appends a copy (the bytes are shared).
    void enterGOP(const GOP& gop);
    // The first cached unit whose range holds t (begin <= t < end).
    bool requestCurrent(const NTPTimestamp& t, GOP* out) const;
    // The cached unit that begins where the unit holding t ends.
    bool requestNext(const NTPTimestamp& t, GOP* out) const;
    // The cached unit that ends where the unit holding t begins.
    bool requestPrev(const NTPTimestamp& t, GOP* out) const;
    void clear();

    size_t count() const { return size_t(m_gops.size()); }

private:
    int indexHolding(const NTPTimestamp& t) const;

    size_t m_capacity;
    QList<GOP> m_gops; // oldest first
};
