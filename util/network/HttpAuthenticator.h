#ifndef ZOL_HTTPAUTHENTICATOR_H
#define ZOL_HTTPAUTHENTICATOR_H

#include <QByteArray>
#include <QList>

// Answers HTTP authentication challenges (Digest with MD5 and MD5-sess, qop "auth" and
// "auth-int", or the older form without qop; Basic only where a Basic challenge asks for it).
// All strings are byte strings: callers pass the Latin-1 form of method, uri, user and password.
class HttpAuthenticator
{
public:
    // The client nonce comes from the system's random source and stays for the object's life.
    HttpAuthenticator();

    // The "Authorization" value for one "WWW-Authenticate" value, or an empty byte string
    // when it is not a Digest challenge that can be answered. Every answer counts one nonce use.
    QByteArray digestMd5Response(const QByteArray& challenge, const QByteArray& method, const QByteArray& uri,
        const QByteArray& user, const QByteArray& password, const QByteArray& body);

    // The "Authorization" value for all challenges of one 401 reply: the first Digest answer,
    // else Basic credentials when a Basic challenge was offered and user and password are
    // not empty, else an empty byte string. A Digest challenge never leads to Basic.
    QByteArray answerChallenges(const QList<QByteArray>& challenges, const QByteArray& method,
        const QByteArray& uri, const QByteArray& user, const QByteArray& password);

    // "Basic " and the Base64 of user ":" password.
    static QByteArray basicCredentials(const QByteArray& user, const QByteArray& password);
    static bool isBasicChallenge(const QByteArray& challenge);

    QByteArray clientNonce() const { return m_cnonce; }
    int nonceCount() const { return m_nonceCount; }

    // Test seam: fixes the client nonce so that answers can be compared with known values.
    void setClientNonce(const QByteArray& cnonce) { m_cnonce = cnonce; }

private:
    QByteArray m_cnonce;
    qint32 m_nonceCount = 0;
};

#endif // ZOL_HTTPAUTHENTICATOR_H
