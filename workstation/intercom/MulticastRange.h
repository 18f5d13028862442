#pragma once

#include <QHostAddress>
#include <QString>

class QSettings;

namespace intercom {

// The multicast range of the intercom's conference groups, "Intercom/MulticastAddressRangeBegin"
// to "…End" in either order; an empty, unparsable or 0.0.0.0 bound takes its default
// (224.0.1.2, 239.255.255.255). A configured range (at least one bound given) that reaches outside
// 224.0.0.0/4 is refused with a warning and both defaults are used; one that shares addresses
// with 232.0.0.0/8 (source-specific: groups joined without a source are not routed there) is
// warned about.
struct MulticastRange
{
    quint32 base = 0; // the smaller bound
    quint32 top = 0; // the larger bound

    static MulticastRange fromTexts(const QString& begin, const QString& end);
    static MulticastRange fromSettings(QSettings* settings);

    // An IPv4 multicast address between the bounds, both included.
    bool contains(const QHostAddress& address) const;
    // The group address from four draws of rand() (0 to 2147483647), most significant byte first.
    QHostAddress chooseAddress(int r3, int r4, int r5, int r6) const;
};

// The group port from two draws of rand(): 4096 to 65535.
quint16 chooseGroupPort(int r1, int r2);

} // namespace intercom
