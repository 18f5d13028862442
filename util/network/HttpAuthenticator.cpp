/*
 * Turns the challenges of a 401 reply into the value of an Authorization header. answerChallenges
 * tries each challenge as Digest first and falls back to Basic only after the whole list gave no
 * Digest answer. A Digest challenge is split into its parameters, checked for a usable qop and
 * then hashed together with the credentials, the method and the uri. The object keeps one client
 * nonce and a running count between answers, so both go into the hash and into the header text.
 */
#include "HttpAuthenticator.h"

#include "TextHelpers.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>

namespace {

QByteArray md5Hex(const QByteArray& data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
}

// The text after the leading blanks when it begins with scheme (any case) and is longer
// than the scheme itself; a null byte array otherwise.
QByteArray afterScheme(const QByteArray& challenge, const char* scheme, int schemeLength)
{
    int start = 0;
    while (start < challenge.size() && challenge.at(start) == ' ')
        ++start;
    const QByteArray rest = challenge.mid(start);
    // Equal length is refused too, so a caller may read the byte right after the scheme without a
    // further check. With "basic", the text "Basic realm=x" comes back whole, while "Basic" alone
    // gives null.
    if (rest.size() <= schemeLength || qstrnicmp(rest.constData(), scheme, uint(schemeLength)) != 0)
        return QByteArray();
    return rest;
}

// The parameters of one Digest challenge; a parameter that did not appear stays empty. hasQop is
// kept apart from qop because a qop parameter without a usable token must be refused, not taken
// for the older form without qop.
struct DigestChallenge
{
    QByteArray nonce;
    QByteArray opaque;
    QByteArray algorithm;
    QByteArray realm;
    QString qop;
    bool hasQop = false;
};

// Returns true as soon as the scheme matches, even if parameters are missing; digestMd5Response
// judges whether they suffice.
bool readDigestChallenge(const QByteArray& challenge, DigestChallenge& out)
{
    static const char kDigest[] = "digest";
    QByteArray rest = afterScheme(challenge, kDigest, 6);
    if (rest.isNull())
        return false;
    int pos = 6;
    while (pos < rest.size() && rest.at(pos) == ' ')
        ++pos;
    rest = rest.mid(pos);

    QStringList parameters;
    parseSubStrings(QString::fromUtf8(rest), &parameters, QStringLiteral(","), false);

    for (const QString& parameter : qAsConst(parameters)) {
        QStringList pieces;
        parseSubStrings(parameter.trimmed(), &pieces, QStringLiteral("="), true);
        // A parameter that does not split into exactly a name and a value is passed over, so the
        // others still count.
        if (pieces.size() != 2)
            continue;
        const QString name = pieces.at(0).trimmed().toLower();
        const QString value = pieces.at(1).trimmed();
        if (name == QLatin1String("nonce")) {
            out.nonce = value.toUtf8();
        } else if (name == QLatin1String("opaque")) {
            out.opaque = value.toUtf8();
        } else if (name == QLatin1String("algorithm")) {
            out.algorithm = value.toUtf8();
        } else if (name == QLatin1String("realm")) {
            out.realm = value.toUtf8();
        } else if (name == QLatin1String("qop")) {
            out.hasQop = true;
            QString selected;
            QStringList tokens;
            parseSubStrings(value, &tokens, QStringLiteral(","), false);
            // "auth" wins at once wherever it stands, then "auth-int"; otherwise the last token
            // remains. So "auth-int,auth" gives "auth", "auth-int,x" keeps "auth-int", and "x,y"
            // gives "y", which digestMd5Response then refuses.
            for (const QString& rawToken : qAsConst(tokens)) {
                const QString token = rawToken.trimmed().toLower();
                if (token == QLatin1String("auth")) {
                    selected = token;
                    break;
                }
                if (token == QLatin1String("auth-int")) {
                    selected = token;
                } else if (selected != QLatin1String("auth-int")) {
                    selected = token;
                }
            }
            out.qop = selected;
        }
    }
    return true;
}

// Values go in as they are: the peer's own nonce, realm and opaque are echoed unchanged.
void appendParameter(QList<QByteArray>& out, const char* name, const QByteArray& value, bool quoted)
{
    QByteArray parameter(name);
    parameter += '=';
    if (quoted)
        parameter += '"' + value + '"';
    else
        parameter += value;
    out.append(parameter);
}

QByteArray randomClientNonce()
{
    // Four 32-bit words are 16 random bytes, which become 32 hex digits; hex also needs no
    // escaping inside the quoted cnonce parameter.
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QByteArray(reinterpret_cast<const char*>(words), sizeof(words)).toHex();
}

} // namespace

HttpAuthenticator::HttpAuthenticator()
    : m_cnonce(randomClientNonce())
{
}

QByteArray HttpAuthenticator::digestMd5Response(const QByteArray& challenge, const QByteArray& method,
    const QByteArray& uri, const QByteArray& user, const QByteArray& password, const QByteArray& body)
{
    DigestChallenge c;
    if (!readDigestChallenge(challenge, c))
        return QByteArray();

    // Compared without regard to case, while c.algorithm keeps the peer's spelling for the echo in
    // the answer.
    const bool session = c.algorithm.toLower() == "md5-sess";
    const QString qop = c.qop;
    if (c.hasQop) {
        if (qop != QLatin1String("auth") && qop != QLatin1String("auth-int"))
            return QByteArray();
    } else if (session || c.nonce.isEmpty()) {
        // The form without qop carries no client nonce, so a session key could not be
        // checked by the server; and without a nonce there is nothing to answer.
        return QByteArray();
    }

    // Raised only after the checks, so a refused challenge uses up no count. The count goes out as
    // eight hex digits: the tenth answer carries 0000000a.
    ++m_nonceCount;
    const QByteArray nc = QByteArray::number(m_nonceCount, 16).rightJustified(8, '0');

    // The server repeats this calculation, so the realm must be hashed exactly as it is sent back.
    // A session key hashes the result once more with both nonces.
    QByteArray ha1 = md5Hex(user + ':' + c.realm + ':' + password);
    if (session)
        ha1 = md5Hex(ha1 + ':' + c.nonce + ':' + m_cnonce);

    // For "auth" this is just method and uri, such as "GET:/a"; "auth-int" adds the hash of the
    // body, even when the body is empty.
    QByteArray a2 = method + ':' + uri;
    if (qop == QLatin1String("auth-int"))
        a2 += ':' + md5Hex(body);
    const QByteArray ha2 = md5Hex(a2);

    QByteArray response;
    // nc, m_cnonce and qop must be the same values that are appended to the header below, or the
    // server's own hash would differ.
    if (c.hasQop)
        response = md5Hex(ha1 + ':' + c.nonce + ':' + nc + ':' + m_cnonce + ':' + qop.toLatin1() + ':' + ha2);
    else
        response = md5Hex(ha1 + ':' + c.nonce + ':' + ha2);

    QList<QByteArray> out;
    appendParameter(out, "username", user, true);
    appendParameter(out, "realm", c.realm, true);
    appendParameter(out, "nonce", c.nonce, true);
    appendParameter(out, "uri", uri, true);
    if (!c.opaque.isEmpty())
        appendParameter(out, "opaque", c.opaque, true);
    appendParameter(out, "response", response, true);
    if (!c.algorithm.isEmpty())
        appendParameter(out, "algorithm", c.algorithm, false);
    if (c.hasQop) {
        appendParameter(out, "qop", qop.toLatin1(), false);
        appendParameter(out, "nc", nc, false);
        appendParameter(out, "cnonce", m_cnonce, true);
    }
    QByteArray joined("Digest ");
    for (int i = 0; i < out.size(); ++i) {
        if (i > 0)
            joined += ", ";
        joined += out.at(i);
    }
    return joined;
}

QByteArray HttpAuthenticator::answerChallenges(const QList<QByteArray>& challenges, const QByteArray& method,
    const QByteArray& uri, const QByteArray& user, const QByteArray& password)
{
    bool basicOffered = false;
    for (const QByteArray& challenge : challenges) {
        // Basic is merely noted in this loop, so a Digest challenge that comes after a Basic one
        // still wins.
        const QByteArray answer = digestMd5Response(challenge, method, uri, user, password, QByteArray());
        if (!answer.isEmpty())
            return answer;
        basicOffered = basicOffered || isBasicChallenge(challenge);
    }
    if (basicOffered && !user.isEmpty() && !password.isEmpty())
        return basicCredentials(user, password);
    return QByteArray();
}

QByteArray HttpAuthenticator::basicCredentials(const QByteArray& user, const QByteArray& password)
{
    return "Basic " + (user + ':' + password).toBase64();
}

bool HttpAuthenticator::isBasicChallenge(const QByteArray& challenge)
{
    static const char kBasic[] = "basic";
    const QByteArray rest = afterScheme(challenge, kBasic, 5);
    // "Basic" alone, or followed by its parameters.
    if (rest.isNull()) {
        const QByteArray trimmed = challenge.trimmed();
        return trimmed.size() == 5 && qstrnicmp(trimmed.constData(), kBasic, 5) == 0;
    }
    // The sixth byte exists because afterScheme refuses shorter text. It must be a blank or a tab,
    // so a scheme that merely begins with "basic" does not count.
    return rest.at(5) == ' ' || rest.at(5) == '\t';
}
