// The media interface against the fake camera: profile tables as cameras write them, the version's
// namespace, stream addresses per protocol and stream type, single profiles and synchronization
// points, with escaped tokens.

#include "onvif/OnvifMediaInterface.h"

#include "OnvifServiceFixture.h"

#include <QJsonArray>

#include <limits>

namespace {

// One profile of a scripted GetProfiles answer; a null text leaves its element out.
struct ProfileXml
{
    const char* token;
    const char* name;
    const char* videoEncoding = nullptr;
    const char* audioEncoding = nullptr;
    const char* width = nullptr;
    const char* height = nullptr;
    const char* quality = nullptr;
    const char* ptzToken = nullptr;
    const char* videoSource = nullptr;
    const char* audioSource = nullptr;
};

// GetProfiles answers with Profiles elements, GetProfile with one Profile element.
QString profileXml(const ProfileXml& p, const char* element)
{
    auto opt = [](const char* value, const QString& form) {
        return value ? form.arg(QString::fromUtf8(value)) : QString();
    };
    QString text = QStringLiteral("<{svc}:%1%2>").arg(QLatin1String(element),
                                                   opt(p.token, QStringLiteral(" token=\"%1\" fixed=\"true\"")));
    text += opt(p.name, QStringLiteral("<{tt}:Name>%1</{tt}:Name>"));
    if (p.videoSource)
        text += QStringLiteral("<{tt}:VideoSourceConfiguration token=\"VSC\"><{tt}:Name>VSC_%1</{tt}:Name>"
                               "<{tt}:SourceToken>%1</{tt}:SourceToken></{tt}:VideoSourceConfiguration>")
                    .arg(QLatin1String(p.videoSource));
    if (p.audioSource)
        text += QStringLiteral("<{tt}:AudioSourceConfiguration token=\"ASC\"><{tt}:Name>A</{tt}:Name>"
                               "<{tt}:SourceToken>%1</{tt}:SourceToken></{tt}:AudioSourceConfiguration>")
                    .arg(QLatin1String(p.audioSource));
    if (p.videoEncoding || p.width || p.height || p.quality)
        text += QStringLiteral("<{tt}:VideoEncoderConfiguration token=\"VEC\"><{tt}:Name>VE_%1</{tt}:Name>%2%3%4"
                               "</{tt}:VideoEncoderConfiguration>")
                    .arg(QLatin1String(p.token ? p.token : ""),
                        opt(p.videoEncoding, QStringLiteral("<{tt}:Encoding>%1</{tt}:Encoding>")),
                        p.width ? QStringLiteral("<{tt}:Resolution><{tt}:Width>%1</{tt}:Width><{tt}:Height>%2"
                                                 "</{tt}:Height></{tt}:Resolution>")
                                      .arg(QLatin1String(p.width), QLatin1String(p.height))
                                : QString(),
                        opt(p.quality, QStringLiteral("<{tt}:Quality>%1</{tt}:Quality>")));
    if (p.audioEncoding)
        text += QStringLiteral("<{tt}:AudioEncoderConfiguration token=\"AEC\"><{tt}:Name>AE</{tt}:Name>"
                               "<{tt}:Encoding>%1</{tt}:Encoding></{tt}:AudioEncoderConfiguration>")
                    .arg(QLatin1String(p.audioEncoding));
    if (p.ptzToken)
        text += QStringLiteral("<{tt}:PTZConfiguration token=\"%1\"><{tt}:Name>P</{tt}:Name></{tt}:PTZConfiguration>")
                    .arg(QLatin1String(p.ptzToken));
    return text + QStringLiteral("</{svc}:%1>").arg(QLatin1String(element));
}

QString answer(const char* operation, const QList<ProfileXml>& profiles)
{
    QString inner;
    for (const ProfileXml& p : profiles)
        inner += profileXml(p, qstrcmp(operation, "GetProfile") == 0 ? "Profile" : "Profiles");
    return QStringLiteral("<{svc}:%1Response>%2</{svc}:%1Response>").arg(QLatin1String(operation), inner);
}

ODT_StreamingProfile profile(const char* name, const char* token, const char* ptz, const char* video,
    const char* audio, ODT_VIDEO_ENCODING ve, ODT_AUDIO_ENCODING ae, const char* vscName, const char* vecName,
    int width, int height, double quality)
{
    ODT_StreamingProfile p;
    p.name = QString::fromUtf8(name);
    p.token = QString::fromUtf8(token);
    p.ptzConfigurationToken = QString::fromUtf8(ptz);
    p.videoSourceToken = QString::fromUtf8(video);
    p.audioSourceToken = QString::fromUtf8(audio);
    p.videoEncoding = ve;
    p.audioEncoding = ae;
    p.videoSourceConfigurationName = QString::fromUtf8(vscName);
    p.videoEncoderConfigurationName = QString::fromUtf8(vecName);
    p.width = width;
    p.height = height;
    p.quality = quality;
    return p;
}

void expectSame(const ODT_StreamingProfile& got, const ODT_StreamingProfile& want, const std::string& what)
{
    EXPECT_EQ(got.name, want.name) << what;
    EXPECT_EQ(got.token, want.token) << what;
    EXPECT_EQ(got.ptzConfigurationToken, want.ptzConfigurationToken) << what;
    EXPECT_EQ(got.videoSourceToken, want.videoSourceToken) << what;
    EXPECT_EQ(got.audioSourceToken, want.audioSourceToken) << what;
    EXPECT_EQ(got.videoEncoding, want.videoEncoding) << what;
    EXPECT_EQ(got.audioEncoding, want.audioEncoding) << what;
    EXPECT_EQ(got.videoSourceConfigurationName, want.videoSourceConfigurationName) << what;
    EXPECT_EQ(got.videoEncoderConfigurationName, want.videoEncoderConfigurationName) << what;
    EXPECT_EQ(got.width, want.width) << what;
    EXPECT_EQ(got.height, want.height) << what;
    EXPECT_EQ(got.quality, want.quality) << what;
}

class MediaService : public OnvifServiceFixture
{
protected:
    std::unique_ptr<OnvifMediaInterface> media(int version = 10, bool replaceHosts = false)
    {
        return std::make_unique<OnvifMediaInterface>(serviceUrl("/onvif/media_service"), replaceHosts, device.get(),
            user(), password(), kTimeout, version);
    }
};

} // namespace

TEST(StreamingProfile, EncodingTextsAreComparedCaseSensitively)
{
    const struct
    {
        const char* text;
        ODT_VIDEO_ENCODING video;
        ODT_AUDIO_ENCODING audio;
    } rows[] = {
        { "H264", ODT_VIDEO_H264, ODT_AUDIO_NONE },
        { "H265", ODT_VIDEO_H265, ODT_AUDIO_NONE },
        { "MPEG4", ODT_VIDEO_MPEG4, ODT_AUDIO_NONE },
        { "JPEG", ODT_VIDEO_JPEG, ODT_AUDIO_NONE },
        { "jpeg", ODT_VIDEO_H264, ODT_AUDIO_NONE },
        { "", ODT_VIDEO_H264, ODT_AUDIO_NONE },
        { "G711", ODT_VIDEO_H264, ODT_AUDIO_G711 },
        { "G726", ODT_VIDEO_H264, ODT_AUDIO_G726 },
        { "AAC", ODT_VIDEO_H264, ODT_AUDIO_AAC },
        { "g711", ODT_VIDEO_H264, ODT_AUDIO_NONE },
        { "aac", ODT_VIDEO_H264, ODT_AUDIO_NONE },
    };
    for (const auto& row : rows) {
        EXPECT_EQ(ODT_StreamingProfile::videoEncodingFromSoapString(QString::fromUtf8(row.text)), row.video) << row.text;
        EXPECT_EQ(ODT_StreamingProfile::audioEncodingFromSoapString(QString::fromUtf8(row.text)), row.audio) << row.text;
    }
}

TEST_F(MediaService, ProfileTablesAndTheVersionsNamespace)
{
    // The camera's own table, in both versions: the action names the version's namespace.
    for (const int version : { 10, 20 }) {
        const int since = logCount();
        const auto service = media(version);
        ASSERT_TRUE(service->isValid()) << version;
        const QList<QJsonObject> sent = logOf(QStringLiteral("GetProfiles"), since);
        ASSERT_EQ(sent.size(), 1);
        EXPECT_TRUE(tokenAccepted(sent.first()));
        EXPECT_TRUE(action(sent.first()).contains(QStringLiteral("action=\"http://www.onvif.org/ver%1/media/wsdl/GetProfiles\"")
                                                      .arg(version)))
            << action(sent.first()).toStdString();
        QMap<QString, ODT_StreamingProfile> profiles;
        ASSERT_EQ(service->getProfiles(&profiles, false, kTimeout), 0);
        ASSERT_EQ(profiles.keys(), QStringList({ QStringLiteral("Profile_1"), QStringLiteral("Profile_2") }));
        if (version == 10) {
            expectSame(profiles.value(QStringLiteral("Profile_1")),
                profile("Profile_1", "prof1", "PTZC1", "VS1", "AS1", ODT_VIDEO_H264, ODT_AUDIO_G711, "VideoSourceConfig",
                    "VideoEncoder_prof1", 1920, 1080, 5),
                "camera table");
            expectSame(profiles.value(QStringLiteral("Profile_2")),
                profile("Profile_2", "prof2", "prof2", "VS1", "prof2", ODT_VIDEO_JPEG, ODT_AUDIO_NONE,
                    "VideoSourceConfig", "VideoEncoder_prof2", 640, 480, 3.5),
                "camera table");
        }
    }

    // Scripted answers: what one answer holds decides the map.
    const struct Row
    {
        const char* what;
        QList<ProfileXml> answer;
        QList<ODT_StreamingProfile> expected;
    } rows[] = {
        { "duplicate names keep the later; no Name skips; a missing token ends the reading",
            {
                { "p1", "Main", "H264", "G711", "1920", "1080", "4.7", "PTZ9", "VSa", "ASa" },
                { "p2", "Sub", "h264", nullptr, "640", "360", "abc" },
                { "p3", nullptr, "H265" },
                { "p4", "Main", "MPEG4", "g711", "800", "600", "2", nullptr, "VSb" },
                { "p5", "Hevc", "H265", "AAC", "x", "7" },
                { nullptr, "NoToken", "JPEG" },
                { "p6", "After", "JPEG" },
            },
            {
                profile("Hevc", "p5", "p5", "p5", "p5", ODT_VIDEO_H265, ODT_AUDIO_AAC, "", "VE_p5", 0, 7, 0),
                profile("Main", "p4", "p4", "VSb", "p4", ODT_VIDEO_MPEG4, ODT_AUDIO_NONE, "VSC_VSb", "VE_p4", 800, 600, 2),
                profile("Sub", "p2", "p2", "p2", "p2", ODT_VIDEO_H264, ODT_AUDIO_NONE, "", "VE_p2", 640, 360, 0),
            } },
        { "quality as single precision; an audio encoder does not carry over; empty encoding is H.264",
            {
                { "a", "A", "JPEG", "G726", "1", "1", "0.1" },
                { "b", "B", "", nullptr, nullptr, nullptr, "3.3" },
                { "c", "C" },
            },
            {
                profile("A", "a", "a", "a", "a", ODT_VIDEO_JPEG, ODT_AUDIO_G726, "", "VE_a", 1, 1, double(0.1f)),
                profile("B", "b", "b", "b", "b", ODT_VIDEO_H264, ODT_AUDIO_NONE, "", "VE_b", 0, 0, double(3.3f)),
                profile("C", "c", "c", "c", "c", ODT_VIDEO_H264, ODT_AUDIO_NONE, "", "", 0, 0, 0),
            } },
        { "no Profiles element", {}, {} },
        { "only profiles without a Name", { { "x", nullptr, "H264" }, { "y", nullptr } }, {} },
        { "a first profile without token", { { nullptr, "First" }, { "z", "Z" } }, {} },
    };
    for (const Row& row : rows) {
        ASSERT_TRUE(camera.setOperation(QStringLiteral("GetProfiles"),
            { { QStringLiteral("body"), answer("GetProfiles", row.answer) } }));
        const auto service = media();
        EXPECT_EQ(service->isValid(), !row.expected.isEmpty()) << row.what;
        if (row.expected.isEmpty()) {
            // Refused before anything is sent.
            const int since = logCount();
            QMap<QString, ODT_StreamingProfile> profiles;
            QString uri = QStringLiteral("kept");
            ODT_StreamingProfile record;
            EXPECT_EQ(service->getProfiles(&profiles, true, kTimeout), ONVIF_RESULT_INVALID_INTERFACE) << row.what;
            EXPECT_EQ(service->getStreamUri(&uri, QStringLiteral("x"), ODT_TRANSPORT_RTSP, ODT_STREAM_UNICAST, kTimeout),
                ONVIF_RESULT_INVALID_INTERFACE);
            EXPECT_EQ(service->getProfileData(QStringLiteral("x"), &record, kTimeout), ONVIF_RESULT_INVALID_INTERFACE);
            EXPECT_EQ(service->setSynchronizationPoint(QStringLiteral("x"), kTimeout), ONVIF_RESULT_INVALID_INTERFACE);
            EXPECT_EQ(uri, QStringLiteral("kept"));
            EXPECT_EQ(logCount(), since) << row.what;
            continue;
        }
        QMap<QString, ODT_StreamingProfile> profiles;
        ASSERT_EQ(service->getProfiles(&profiles, false, kTimeout), 0);
        QStringList names;
        for (const ODT_StreamingProfile& p : row.expected)
            names << p.name;
        ASSERT_EQ(profiles.keys(), names) << row.what;
        for (const ODT_StreamingProfile& p : row.expected)
            expectSame(profiles.value(p.name), p, row.what);
    }
}

TEST_F(MediaService, StoredProfilesAnswerUntilARefreshSucceeds)
{
    const auto service = media();
    ASSERT_TRUE(service->isValid());
    // Without refresh a successful exchange is not repeated.
    int since = logCount();
    QMap<QString, ODT_StreamingProfile> profiles;
    EXPECT_EQ(service->getProfiles(&profiles, false, kTimeout), 0);
    EXPECT_EQ(logCount(), since);
    EXPECT_EQ(profiles.size(), 2);

    // A failed refresh keeps the map and the caller's; the next plain call sends the same request
    // again and, without reading it, answers the stored map.
    const QString other = answer("GetProfiles", { { "n", "New", "JPEG" } });
    ASSERT_TRUE(camera.setOperation(QStringLiteral("GetProfiles"), { { QStringLiteral("status"), 500 } }));
    QMap<QString, ODT_StreamingProfile> untouched { { QStringLiteral("mine"), ODT_StreamingProfile() } };
    EXPECT_EQ(service->getProfiles(&untouched, true, kTimeout), ONVIF_RESULT_HTTP_ERROR);
    EXPECT_EQ(untouched.keys(), QStringList({ QStringLiteral("mine") }));
    ASSERT_TRUE(camera.setOperation(QStringLiteral("GetProfiles"),
        { { QStringLiteral("status"), 0 }, { QStringLiteral("body"), other } }));
    since = logCount();
    EXPECT_EQ(service->getProfiles(&profiles, false, kTimeout), 0);
    EXPECT_EQ(logOf(QStringLiteral("GetProfiles"), since).size(), 1);
    EXPECT_EQ(profiles.keys(), QStringList({ QStringLiteral("Profile_1"), QStringLiteral("Profile_2") }));

    // A refresh with a null map rebuilds the stored one.
    EXPECT_EQ(service->getProfiles(nullptr, true, kTimeout), 0);
    EXPECT_EQ(service->getProfiles(&profiles, false, kTimeout), 0);
    EXPECT_EQ(profiles.keys(), QStringList({ QStringLiteral("New") }));
}

TEST_F(MediaService, StreamAddressesPerProtocolAndStreamType)
{
    const auto service = media();
    ASSERT_TRUE(service->isValid());
    const struct
    {
        ODT_TRANSPORT_PROTOCOL protocol;
        ODT_STREAM_TYPE type;
        const char* expected;
    } rows[] = {
        { ODT_TRANSPORT_RTSP, ODT_STREAM_UNICAST, "rtsp://127.0.0.1:554/stream?profile=prof1&transport=rtsp&stream=RTP-Unicast" },
        { ODT_TRANSPORT_UDP, ODT_STREAM_MULTICAST, "rtsp://127.0.0.1:554/stream?profile=prof1&transport=udp&stream=RTP-Multicast" },
        { ODT_TRANSPORT_TCP, ODT_STREAM_UNICAST, "rtsp://127.0.0.1:554/stream?profile=prof1&transport=tcp&stream=RTP-Unicast" },
        { ODT_TRANSPORT_HTTP, ODT_STREAM_UNICAST, "http://127.0.0.1:80/stream?profile=prof1&transport=http&stream=RTP-Unicast" },
    };
    for (const auto& row : rows) {
        const int since = logCount();
        QString uri;
        ASSERT_EQ(service->getStreamUri(&uri, QStringLiteral("prof1"), row.protocol, row.type, kTimeout), 0);
        // QUrl leaves out a port that is the scheme's default only when told to: it is kept.
        EXPECT_EQ(uri, QString::fromUtf8(row.expected));
        const QList<QJsonObject> sent = logOf(QStringLiteral("GetStreamUri"), since);
        ASSERT_EQ(sent.size(), 1);
        EXPECT_TRUE(tokenAccepted(sent.first()));
        // StreamSetup comes before ProfileToken.
        EXPECT_EQ(XmlLint::count(body(sent.first()),
                      QStringLiteral("//*[local-name()='StreamSetup']/following-sibling::*[local-name()='ProfileToken']")),
            1);
        EXPECT_EQ(XmlLint::count(body(sent.first()),
                      QStringLiteral("//*[local-name()='ProfileToken']/following-sibling::*[local-name()='StreamSetup']")),
            0);
    }

    // "&amp;" left in the text by the camera, with host replacement on and off; user and password in
    // the camera's address stay (the stream's RTSP login needs them).
    const auto replacing = media(10, true);
    const struct
    {
        const char* uri;
        const char* plain;
        const char* replaced;
    } uris[] = {
        { "rtsp://192.0.2.7:8554/live?a=1&amp;amp;b=2", "rtsp://192.0.2.7:8554/live?a=1&b=2",
            "rtsp://127.0.0.1:8554/live?a=1&b=2" },
        { "rtsp://viewer:pa%3Ass@192.0.2.7/live", "rtsp://viewer:pa%3Ass@192.0.2.7/live",
            "rtsp://viewer:pa%3Ass@127.0.0.1/live" },
    };
    for (const auto& row : uris) {
        ASSERT_TRUE(camera.setOperation(QStringLiteral("GetStreamUri"),
            { { QStringLiteral("body"),
                QStringLiteral("<{svc}:GetStreamUriResponse><{svc}:MediaUri><{tt}:Uri>%1</{tt}:Uri></{svc}:MediaUri>"
                               "</{svc}:GetStreamUriResponse>")
                    .arg(QLatin1String(row.uri)) } }));
        for (const auto& [target, expected] :
            { std::make_pair(service.get(), row.plain), std::make_pair(replacing.get(), row.replaced) }) {
            QString uri;
            ASSERT_EQ(target->getStreamUri(&uri, QStringLiteral("prof1"), ODT_TRANSPORT_RTSP, ODT_STREAM_UNICAST, kTimeout), 0);
            EXPECT_EQ(uri, QString::fromUtf8(expected)) << row.uri;
        }
    }

    // A null target still sends; an answer without Uri gives 0 and the empty text.
    int since = logCount();
    EXPECT_EQ(service->getStreamUri(nullptr, QStringLiteral("prof1"), ODT_TRANSPORT_RTSP, ODT_STREAM_UNICAST, kTimeout), 0);
    EXPECT_EQ(logOf(QStringLiteral("GetStreamUri"), since).size(), 1);
    ASSERT_TRUE(camera.setOperation(QStringLiteral("GetStreamUri"),
        { { QStringLiteral("body"), QStringLiteral("<{svc}:GetStreamUriResponse/>") } }));
    QString uri = QStringLiteral("old");
    EXPECT_EQ(service->getStreamUri(&uri, QStringLiteral("prof1"), ODT_TRANSPORT_RTSP, ODT_STREAM_UNICAST, kTimeout), 0);
    EXPECT_TRUE(uri.isEmpty());

    // Failures.
    ASSERT_TRUE(camera.setOperation(QStringLiteral("GetStreamUri"), { { QStringLiteral("clear"), true } }));
    uri = QStringLiteral("old");
    EXPECT_EQ(service->getStreamUri(&uri, QStringLiteral("unknown"), ODT_TRANSPORT_RTSP, ODT_STREAM_UNICAST, kTimeout),
        ONVIF_RESULT_HTTP_ERROR);
    ASSERT_TRUE(camera.setOperation(QStringLiteral("GetStreamUri"), { { QStringLiteral("delay"), 0.6 } }));
    EXPECT_EQ(service->getStreamUri(&uri, QStringLiteral("prof1"), ODT_TRANSPORT_RTSP, ODT_STREAM_UNICAST, 150),
        ONVIF_RESULT_PENDING);
    EXPECT_EQ(uri, QStringLiteral("old"));
}

TEST_F(MediaService, SingleProfileRecordsAndSynchronizationPoints)
{
    const auto service = media();
    ASSERT_TRUE(service->isValid());

    // The camera's own answer.
    ODT_StreamingProfile record;
    record.width = 11;
    record.quality = 1.5;
    record.videoEncoderConfigurationName = QStringLiteral("caller's");
    ASSERT_EQ(service->getProfileData(QStringLiteral("prof2"), &record, kTimeout), 0);
    expectSame(record,
        profile("Profile_2", "prof2", "prof2", "VS1", "prof2", ODT_VIDEO_JPEG, ODT_AUDIO_NONE, "", "caller's", 11, 0, 1.5),
        "camera answer");

    // Partial answers: the fields written stop where the answer does.
    ODT_StreamingProfile sentinel = profile("n", "t", "ptz", "vs", "as", ODT_VIDEO_MPEG4, ODT_AUDIO_AAC, "vsc", "vec", 1, 2, 3);
    const struct Row
    {
        const char* what;
        QString body;
        ODT_StreamingProfile expected;
    } rows[] = {
        { "no Profile element", QStringLiteral("<{svc}:GetProfileResponse/>"), sentinel },
        { "no token", answer("GetProfile", { { nullptr, "N", "H265", "G711" } }),
            profile("n", "", "ptz", "vs", "as", ODT_VIDEO_MPEG4, ODT_AUDIO_AAC, "vsc", "vec", 1, 2, 3) },
        { "no encoders", answer("GetProfile", { { "T", "Named", nullptr, nullptr, nullptr, nullptr, nullptr, "P" } }),
            profile("Named", "T", "ptz", "vs", "as", ODT_VIDEO_MPEG4, ODT_AUDIO_AAC, "vsc", "vec", 1, 2, 3) },
        { "no name; fallbacks take the requested token",
            answer("GetProfile", { { "T", nullptr, nullptr, "AAC" } }),
            profile("T", "T", "prof1", "prof1", "prof1", ODT_VIDEO_H264, ODT_AUDIO_AAC, "vsc", "vec", 1, 2, 3) },
        { "complete",
            answer("GetProfile",
                { { "T", "Full", "H265", "G726", "9", "9", "9", "P", "V", "A" } }),
            profile("Full", "T", "P", "V", "A", ODT_VIDEO_H265, ODT_AUDIO_G726, "vsc", "vec", 1, 2, 3) },
    };
    for (const Row& row : rows) {
        ASSERT_TRUE(camera.setOperation(QStringLiteral("GetProfile"), { { QStringLiteral("body"), row.body } }));
        ODT_StreamingProfile got = sentinel;
        ASSERT_EQ(service->getProfileData(QStringLiteral("prof1"), &got, kTimeout), 0) << row.what;
        expectSame(got, row.expected, row.what);
    }

    // Without a record nothing is sent.
    int since = logCount();
    EXPECT_EQ(service->getProfileData(QStringLiteral("prof1"), nullptr, kTimeout), ONVIF_RESULT_HTTP_ERROR);
    EXPECT_EQ(logCount(), since);

    // The synchronization point reaches the camera with its token, WS-Security accepted.
    since = logCount();
    EXPECT_EQ(service->setSynchronizationPoint(QStringLiteral("prof1"), kTimeout), 0);
    QList<QJsonObject> sent = logOf(QStringLiteral("SetSynchronizationPoint"), since);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_TRUE(tokenAccepted(sent.first()));
    EXPECT_EQ(bodyElement(sent.first(), QStringLiteral("ProfileToken")), QStringLiteral("prof1"));
    ASSERT_TRUE(camera.setOperation(QStringLiteral("SetSynchronizationPoint"), { { QStringLiteral("status"), 400 } }));
    EXPECT_EQ(service->setSynchronizationPoint(QStringLiteral("prof1"), kTimeout), ONVIF_RESULT_HTTP_ERROR);
    ASSERT_TRUE(camera.setOperation(QStringLiteral("SetSynchronizationPoint"), { { QStringLiteral("clear"), true } }));

    // A token with markup characters arrives as that value in a well-formed request.
    const QString token = QStringLiteral("a<b&c");
    since = logCount();
    EXPECT_EQ(service->setSynchronizationPoint(token, kTimeout), 0);
    ODT_StreamingProfile ignored;
    service->getProfileData(token, &ignored, kTimeout);
    service->getStreamUri(nullptr, token, ODT_TRANSPORT_RTSP, ODT_STREAM_UNICAST, kTimeout);
    const QJsonArray log = camera.log(since);
    ASSERT_EQ(log.size(), 3);
    for (const QJsonValue& entry : log) {
        QString errors;
        EXPECT_TRUE(XmlLint::wellFormed(body(entry.toObject()), &errors)) << errors.toStdString();
        EXPECT_EQ(bodyElement(entry.toObject(), QStringLiteral("ProfileToken")), token);
    }
}
