// Private header: only this library and its tests include it.
#pragma once

#include <QString>
#include <QUrl>

// Log forms of texts that may carry credentials: no password, digest, nonce or URL user info
// reaches a log line through them.
namespace OnvifLogText {

// The envelope with the contents of every Password and Nonce element (any prefix) as "***".
QString maskedEnvelope(const QString& envelope);

// The URL as text without user name and password.
QString url(const QUrl& url);

// Text from a peer as a log line may carry it: control characters written visibly (\r, \n,
// \xNN, as the process log writes them) and XML's special characters as references, so that
// it stays one line and cannot pass for markup or for lines of its own.
QString peerText(const QString& text);

} // namespace OnvifLogText
