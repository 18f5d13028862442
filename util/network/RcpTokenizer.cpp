/*
 * Splits one line into a command word and its arguments in a single pass. A token is not stored
 * when its end is seen but when the next one starts, a separator follows or the text ends. That
 * delay lets blanks before a separator vanish without producing an empty argument.
 */
#include "RcpTokenizer.h"

#include <cstring>

namespace {

bool isWhitespace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

} // namespace

void RcpTokenizer::tokenize(const char* text, int length, bool separatorsOrdinary, QString* command,
                            std::vector<QString>* args)
{
    command->clear();
    args->clear();
    // Stops at the first NUL, so a length that still counts an overwritten line end does no harm.
    const char* const end = text + (length > 0 ? ::strnlen(text, size_t(length)) : 0);

    int count = 0;
    auto appendToken = [&](const char* begin, const char* tokenEnd) {
        QString token = QString::fromUtf8(begin, int(tokenEnd - begin));
        if (count++ == 0)
            *command = std::move(token);
        else
            args->push_back(std::move(token));
    };

    // The current token is [begin, tokenEnd); while inToken it runs on to the current position.
    const char* begin = text;
    const char* tokenEnd = text;
    bool inToken = false;
    bool quoted = false;
    const char* p = text;
    while (p < end) {
        const char c = *p;
        if (c == ',' || c == ';') {
            if (!separatorsOrdinary) {
                if (inToken)
                    tokenEnd = p;
                // Stores even an empty range: "a,,b" gives a, an empty argument and b, while "a
                // ,b" gives just a and b.
                appendToken(begin, tokenEnd);
                begin = tokenEnd = p;
                inToken = false;
                quoted = false;
            }
            ++p;
        } else if (isWhitespace(c)) {
            if (inToken)
                tokenEnd = p;
            inToken = false;
            ++p;
        } else if (c == '"') {
            if (inToken)
                tokenEnd = p;
            // The quoted flag keeps an empty pair of quotes as an argument, though its range is
            // empty.
            if (tokenEnd > begin || quoted)
                appendToken(begin, tokenEnd);
            const char* close = static_cast<const char*>(std::memchr(p + 1, '"', size_t(end - p - 1)));
            // Without a closing quote the rest is dropped, but tokens stored before it stay.
            if (!close) {
                if (count == 0)
                    *command = QString::fromUtf8("", 0); // empty, not null, like every other result
                return;
            }
            begin = p + 1;
            tokenEnd = close;
            quoted = true;
            inToken = false;
            p = close + 1;
        } else {
            if (!inToken) {
                if (tokenEnd > begin || quoted)
                    appendToken(begin, tokenEnd);
                begin = p;
                quoted = false;
                inToken = true;
            }
            ++p;
        }
    }
    if (inToken)
        tokenEnd = end;
    // Stores the token still pending; a blank line thus yields an empty command, and "a," a
    // trailing empty argument.
    appendToken(begin, tokenEnd);
}
