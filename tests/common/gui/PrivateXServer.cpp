#include "PrivateXServer.h"

namespace {

constexpr int kStartTimeoutMs = 20000;

} // namespace

bool PrivateXServer::start()
{
    return start({ "-screen", "0", "1280x1024x24" });
}

bool PrivateXServer::start(const QStringList& arguments)
{
    // Xvfb writes the display number it chose to -displayfd once it accepts clients.
    m_server.setStandardErrorFile(QProcess::nullDevice());
    m_server.start(QStringLiteral("Xvfb"),
        QStringList{ "-displayfd", "1" } + arguments + QStringList{ "-nolisten", "tcp", "-noreset" });
    if (!m_server.waitForStarted(kStartTimeoutMs)) {
        m_error = "Xvfb did not start (is it installed?): " + m_server.errorString().toUtf8();
        return false;
    }
    QByteArray number;
    while (!number.endsWith('\n') && m_server.waitForReadyRead(kStartTimeoutMs))
        number += m_server.readAllStandardOutput();
    number = number.trimmed();
    if (number.isEmpty()) {
        m_error = "Xvfb reported no display";
        return false;
    }
    m_display = ":" + number;
    return true;
}
