// Private header: only this library and its tests include it.
#pragma once

#include <QString>

// Texts that go into SOAP envelopes.
namespace OnvifSoapText {

// &, <, >, " and ' as the references &amp; &lt; &gt; &quot; &apos;. Every free text that goes into
// an envelope (tokens, names, addresses, from the caller or read from the camera) passes through
// here: the parameter values take their text verbatim, so one unescaped "<" would rewrite the request.
QString escaped(const QString& text);

// Whether the text holds a document type declaration. SOAP messages may not carry one, and its
// entities could make the query engine expand a few kilobytes into gigabytes: such an answer or
// notification is refused before anything reads it.
bool holdsDocumentType(const QString& text);

// Fixed point with exactly two decimals, a point and a leading minus, whatever the locale.
QString fixed2(double value);

} // namespace OnvifSoapText
