#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// SOAP texts the ONVIF tests send themselves (through curl or the transport), written here so the
// tests do not lean on the library's own request building.
namespace OnvifTestText {

const char kSoapEnvelopeNs[] = "http://www.w3.org/2003/05/soap-envelope";
const char kDeviceNs[] = "http://www.onvif.org/ver10/device/wsdl";
const char kEventsNs[] = "http://www.onvif.org/ver10/events/wsdl";
const char kNotificationNs[] = "http://docs.oasis-open.org/wsn/b-2";

// The document with a document type declaration in front whose entities expand: ten levels of
// tenfold nesting (the innermost 10^10 times), and one entity of 4000 characters referenced 30000
// times; the references go in front of the first occurrence of the marker. The root element is
// named s:Envelope.
QStringList entityExpansions(const QString& document, const QString& marker);

// A SOAP 1.2 envelope (prefixes s and a) around the header entries and the body content.
QString envelope(const QString& header, const QString& body);
// The body element "<operation xmlns=ns>content</operation>".
QString operation(const QString& ns, const QString& name, const QString& content = QString());
// A WS-Security header entry with a UsernameToken carrying a password digest.
QString usernameToken(const QString& user, const QString& digest, const QString& nonce, const QString& created);
// The SOAP action of an operation: namespace "/" name.
QString action(const QString& ns, const QString& name);

// A WS-Discovery reply envelope (SOAP 1.2, prefixes SOAP-ENV, wsa for WS-Addressing 2004, d for
// WS-Discovery, dn for the ONVIF network namespace) around the Body content; bodyAttributes go
// into the Body start tag.
QString discoveryReply(const QString& body, const QString& bodyAttributes = QString());
// A ProbeMatches reply with one ProbeMatch, as cameras send it.
QString probeMatch(const QString& xaddrs,
    const QString& scopes = QStringLiteral("onvif://www.onvif.org/type/video_encoder "
                                           "onvif://www.onvif.org/name/Fake%20Camera onvif://www.onvif.org/hardware/FC100"),
    const QString& types = QStringLiteral("dn:NetworkVideoTransmitter"), const QString& bodyAttributes = QString());

} // namespace OnvifTestText
