// The stream state lines: each fills its template in one pass (QString::arg with every argument
// at once), so an id that holds "%2" comes back as it was.
#include "streams/StreamManager.h"

#include "streams/PresentationGroup.h"

#include "widgets/sumchannel.h"

namespace workstation {

namespace {

QString timeText(double seconds)
{
    // Fixed notation keeps large Unix times out of exponent form: 1700000000.456 becomes
    // "1700000000.46". The decimal separator is a point in every locale.
    return QString::number(seconds, 'f', 2);
}

QString flagText(bool flag)
{
    return flag ? QStringLiteral("1") : QStringLiteral("0");
}

} // namespace

QString StreamManager::senderSuffix() const
{
    // sender() is only set while a slot runs through a signal. For the local record the cast gives
    // null, and so no suffix.
    const auto* group = qobject_cast<const PresentationGroup*>(sender());
    if (!group)
        return QString();
    switch (group->sourceKind()) {
    case 1:
        return QStringLiteral("(S)");
    case 2:
        return QStringLiteral("(L)");
    default:
        return QString();
    }
}

void StreamManager::sendStreamState3(const QString& dialog, const QString& stream)
{
    // The empty suffix is passed explicitly: a command can arrive while a group's signal is being
    // handled, and senderSuffix would then mark the line with that group's kind.
    sendStateLine(dialog, stream, QString(), 3);
}

void StreamManager::sendStateLine(const QString& device, const QString& stream, const QString& suffix, int state)
{
    // The placeholders are numbered by argument, not by place in the text. This form of arg()
    // takes only strings, so the number is converted first. Stream "cam1" from a group of source
    // kind 1 on dialog "A" in state 3 gives: 223 "cam1(S)" "A" 3 STREAMSTATE.
    emit rcpMessage(
        QStringLiteral("223 \"%1%2\" \"%4\" %3 STREAMSTATE").arg(stream, suffix, QString::number(state), device));
}

void StreamManager::onStreamStateChanged(const QString& device, const QString& stream, int state)
{
    sendStateLine(device, stream, senderSuffix(), state);
}

void StreamManager::onStreamRangeChanged(const QString& device, const QString& stream, double start, double stop)
{
    // The third number is the length of the range: a start of 10 and a stop of 25.5 give 10.00
    // 25.50 15.50.
    emit rcpMessage(QStringLiteral("220 \"%1%2\" \"%6\" %3 %4 %5 STREAMINFO")
                        .arg(stream, senderSuffix(), timeText(start), timeText(stop), timeText(stop - start), device));
}

void StreamManager::onStreamPosChanged(const QString& device, const QString& stream, double pos)
{
    emit rcpMessage(QStringLiteral("221 \"%1%2\" \"%4\" %3 STREAMPOS").arg(stream, senderSuffix(), timeText(pos), device));
}

void StreamManager::onStreamSpeedChanged(const QString& device, const QString& stream, int speed)
{
    emit rcpMessage(
        QStringLiteral("222 \"%1%2\" \"%4\" %3 STREAMSPEED").arg(stream, senderSuffix(), QString::number(speed), device));
}

void StreamManager::onStreamModeChanged(const QString& device, const QString& stream, bool playBreaks, bool modeEnabled)
{
    emit rcpMessage(QStringLiteral("224 \"%1%2\" \"%5\" %3 %4 STREAMMODE")
                        .arg(stream, senderSuffix(), flagText(playBreaks), flagText(modeEnabled), device));
}

void StreamManager::onStreamMuteStateChanged(const QString& device, const QString& stream, bool mute)
{
    emit rcpMessage(
        QStringLiteral("225 \"%1%2\" \"%4\" %3 STREAMAUDIOMUTE").arg(stream, senderSuffix(), flagText(mute), device));
}

void StreamManager::onStreamVolumeChangedLegacy(const QString& device, const QString& stream, double volumeFactor)
{
    // printf's %g: six significant digits, no trailing zeros.
    emit rcpMessage(QStringLiteral("228 \"%1%2\" \"%4\" %3 STREAMVOLUMECHANGED")
                        .arg(stream, senderSuffix(), QString::number(volumeFactor, 'g', 6), device));
}

void StreamManager::onStreamVolumeChangedUser(const QString& device, const QString& stream, int volumedB)
{
    emit rcpMessage(QStringLiteral("229 \"%1%2\" \"%4\" %3 STREAMVOLUMEUSER")
                        .arg(stream, senderSuffix(), QString::number(volumedB), device));
}

void StreamManager::onMenuStateChanged(const QString& device, const QString& group, const QString& states)
{
    // The device stands between the group and the states in the text, though it is the last
    // argument.
    emit rcpMessage(QStringLiteral("251 \"%1\" \"%3\" \"%2\" MENUSTATE").arg(group, states, device));
}

void StreamManager::onImportState(const QString& file, int state)
{
    emit rcpMessage(QStringLiteral("250 %1 \"%2\" IMPORTSTATE").arg(QString::number(state), file));
}

// The signal does not say which group changed, so the total is worked out anew from the whole
// table. One group that is not all muted is enough to switch it on.
void StreamManager::onMuteStateChanged()
{
    SumChannel* sum = SumChannel::getInstance();
    for (const GroupPointer& group : qAsConst(m_groups)) {
        if (!group->isAllMuted()) {
            // Set before the signal, so a listener that reads the flag finds the new value. The
            // signal goes out on each call, even if the value is unchanged.
            sum->videoOnSum = true;
            emit sum->usageChanged(true);
            // The loop runs on the table itself, not on a copy, so it must not continue after
            // listeners have run.
            return;
        }
    }
    // Also the result for an empty table.
    sum->videoOnSum = false;
    emit sum->usageChanged(false);
}

} // namespace workstation
