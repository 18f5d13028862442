/*
 * Splits long names over two lines and packs two ear choices into one number.
 */
#include "channeltypes.h"

QString ChannelName::displayName() const
{
    return displayName(name);
}

QString ChannelName::displayName(const QString& text) const
{
    if (lineBreak < 0 || lineBreak >= text.size())
        return text;
    QString broken = text;
    broken.insert(lineBreak, QLatin1Char('\n'));
    return broken;
}

int ChannelState::earStateOf(bool left, bool right)
{
    // Left alone gives 1 + 1 + 0 = 2, right alone 1 + 0 + 2 = 3.
    return 1 + (left ? 1 : 0) + 2 * (right ? 1 : 0);
}
