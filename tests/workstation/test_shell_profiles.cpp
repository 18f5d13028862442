// The profile, volume and filter commands of the running program, through remote-control clients
// on loopback, with the configuration simulator serving the channels of two user contexts; then
// the profile reset when the last client leaves, and Terminate with two clients. One program start
// serves every step: a start under the sanitizers costs seconds.
#include "ConfigServiceSimulator.h"
#include "ControlClient.h"
#include "EventLoopHelpers.h"
#include "OwnedProcess.h"
#include "WorkstationProgram.h"

#include "QStringPrinter.h"
#include "TableRows.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QHash>
#include <QRegularExpression>
#include <QTcpSocket>

#include <sys/socket.h>

// Lines in failure messages as text.
void PrintTo(const QByteArray& line, std::ostream* out)
{
    *out << '"' << line.toStdString() << '"';
}

namespace {

using Lines = QList<QByteArray>;

// The channels the simulator serves. Default knows A and "Kanal 1" for radio and A and C for
// announcements, while ctx2 knows only B for both. The replies rely on this difference: the same
// radio command reports "B" as unknown in Default and "A" in ctx2.
QList<ConfigValueForDataStream> channelTree()
{
    const struct
    {
        const char* subtree;
        const char* context;
        const char* channel;
    } channels[] = {
        { "ActiveRtChannels", "Default", "A" },
        { "ActiveRtChannels", "Default", "Kanal 1" },
        { "ActiveAnnouncementChannels", "Default", "A" },
        { "ActiveAnnouncementChannels", "Default", "C" },
        { "ActiveVideoChannels", "Default", "V1" },
        { "ActiveAVChannels", "Default", "AV1" },
        { "ActiveRtChannels", "ctx2", "B" },
        { "ActiveAnnouncementChannels", "ctx2", "B" },
        { "ActiveVideoChannels", "ctx2", "V2" },
        { "ActiveAVChannels", "ctx2", "AV2" },
    };
    QList<ConfigValueForDataStream> tree;
    // A media server where nothing listens: the links and panels that look the channels up find
    // a host, and their connections are refused at once.
    for (const auto& c : channels) {
        tree.append(ConfigValueForDataStream(
            { QLatin1String(c.subtree), QLatin1String(c.context), QString::fromUtf8(c.channel), "127.0.0.1" },
            QStringLiteral("1")));
    }
    return tree;
}

// Sends the line and then a keepalive: the lines the first one caused, all that came before the
// keepalive's answer (the program handles one line after the other).
Lines transact(ControlClient& client, const QByteArray& line)
{
    // Remembers where the new lines start. It is taken before sending, so an answer that arrives
    // quickly is not missed and an older keepalive answer is not found by mistake.
    const int before = client.lines.size();
    client.send(line);
    client.send("keepalive");
    const int end = client.waitForLine("298 KEEPALIVE", before);
    // A timeout yields a marker line instead of an empty list. Otherwise a program that no longer
    // answers would pass the checks that expect no lines at all.
    if (end < 0)
        return { "<no answer>" };
    // The keepalive's own answer is left out of the result but stays in client.lines.
    return client.lines.mid(before, end - before);
}

// How many lines of the program's log match the pattern.
int logCount(const WorkstationProgram& program, const QString& pattern)
{
    // The pattern may match anywhere in a line unless it is anchored. Lines are trimmed before
    // matching, so a "$" in the pattern holds even with white space at the end.
    const QRegularExpression expression(pattern);
    int count = 0;
    // The references point into this text: it lives as long as they do.
    const QString text = program.logText();
    for (const QStringRef& line : text.splitRef(QLatin1Char('\n'))) {
        if (expression.match(line.trimmed()).hasMatch())
            ++count;
    }
    return count;
}

// The colour most pixels of the program's screen show.
QColor dominantColour(const WorkstationProgram& program)
{
    // One frame of the program's X display is grabbed by ffmpeg and written to standard output as
    // raw pixels. This looks at what is really on the screen, which the log cannot show.
    OwnedProcess grab;
    grab.start(QStringLiteral("ffmpeg"),
        { "-loglevel", "error", "-f", "x11grab", "-video_size", "1280x1024", "-i", QString::fromLatin1(program.display()),
            "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "bgr0", "-" });
    // A grab that does not finish within 30 seconds gives an invalid colour, which both isLight
    // and isDark turn down.
    if (!grab.waitForFinished(30000))
        return QColor();
    const QByteArray pixels = grab.readAllStandardOutput();
    // Counts how often each colour occurs. The bytes of a pixel come as blue, green, red and a
    // filler, so 41 2e 27 00 becomes the key 0x272e41. The loop condition skips an incomplete
    // pixel at the end.
    QHash<quint32, int> counts;
    // The server's own pixel format, so that no conversion changes a colour.
    for (int i = 0; i + 3 < pixels.size(); i += 4)
        ++counts[quint32(uchar(pixels[i + 2])) << 16 | quint32(uchar(pixels[i + 1])) << 8 | uchar(pixels[i])];
    quint32 best = 0;
    int bestCount = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > bestCount) {
            best = it.key();
            bestCount = it.value();
        }
    }
    // QColor ignores the alpha part of the number, so the zero in the top byte does not make the
    // colour transparent.
    return QColor(QRgb(best));
}

// The dark theme's window shades (#272e41 and near it) against the light one's (#fcfcfc, #f3f3f3).
bool isDark(const QColor& colour)
{
    // The limit 0x50 leaves room above the largest part of #272e41, which is 0x41. Together with
    // isLight there is a wide gap in which a colour is neither, so a half-changed screen satisfies
    // neither check.
    return colour.isValid() && colour.red() < 0x50 && colour.green() < 0x50 && colour.blue() < 0x50;
}

bool isLight(const QColor& colour)
{
    return colour.isValid() && colour.red() > 0xe0 && colour.green() > 0xe0 && colour.blue() > 0xe0;
}

// The user profile most steps load: language 1, which is German, priorities 10 and 20, no
// extensions and the light theme. The identity needs its quotes because of the space.
const QByteArray kUser = "SetUserProfile \"Op One\" 1 10 20 \"\" \"\" 0";
// The radio profile used throughout: status text, channels, identities, ear states and sum. X is
// not among the channels, so it only leaves its row empty and is not reported as an invalid name.
const QByteArray kRadio = "SetRtProfile \"net 1\" \"{A}{B}\" \"{B}{A}{X}\" \"2 1 1\" 1";

} // namespace

TEST(ProfileCommands, ServedByTheRunningProgram)
{
    ConfigServiceSimulator configuration;
    // The contents are in place before the simulator starts, and the simulator before the program,
    // so that the channels are known when the first profile looks them up.
    configuration.setContents(channelTree());
    ASSERT_TRUE(configuration.start()) << qPrintable(configuration.errorString());
    WorkstationProgram program;
    ASSERT_TRUE(program.isValid()) << qPrintable(program.errorText());
    // Must be written before the program starts, as it tells the program which port the simulator
    // got.
    ASSERT_TRUE(program.writeFile(QStringLiteral("etc/ZOL_Config.conf"),
        QStringLiteral("[ConfigClient]\nListenToAnnouncements=false\nServer1=127.0.0.1 %1\n")
            .arg(configuration.port())
            .toUtf8()));
    ASSERT_TRUE(program.start()) << qPrintable(program.errorText());
    const quint16 port = program.port();
    ASSERT_NE(port, 0) << qPrintable(program.logText());
    // Waits until the program has reached the configuration service. The later replies about
    // unknown names depend on its channels.
    ASSERT_TRUE(waitUntil([&] { return !configuration.receivedMessages(QStringLiteral("connect")).isEmpty(); }, 30000));

    // Two clients stay connected for most of the test. Client a sends the commands, while b sends
    // none until its final Close and so shows what the program tells other clients.
    ControlClient a;
    ControlClient b;
    ASSERT_TRUE(a.connectAndGreet(port, "RCP_UBO/1.0"));
    ASSERT_TRUE(b.connectAndGreet(port, "RCP_UBO/1.0"));
    // No changeState line for the start in NoProfile, only the configured language.
    EXPECT_EQ(logCount(program, QStringLiteral("ProfileContext.cpp:\\d+ changeState ")), 0);
    EXPECT_EQ(logCount(program, QStringLiteral(" setLanguage en_US$")), 1);

    {
        SCOPED_TRACE("SetUserProfile");
        EXPECT_TRUE(isLight(dominantColour(program))) << qPrintable(dominantColour(program).name());
        // Language 1 is de_DE and 2 is en_US; a locale name such as fr_FR is taken as it stands,
        // and one with a path separator is refused. Priorities run from 0 to 255. An argument that
        // cannot be read outweighs one out of range, so "1 x 300" gives 402 although 300 is too
        // large. The extensions are case-sensitive in part: GL is accepted in the first place,
        // while gl is refused in the second.
        const struct
        {
            const char* line;
            const char* reply;
            const char* loaded; // the language the log shows loaded
        } rows[] = {
            { "SetUserProfile Op 1 0 255 \"\" \"\" 0", "200 OK", "de_DE" },
            { "SetUserProfile Op 2 0 0 li LI 0", "200 OK", "en_US" },
            { "SetUserProfile Op 3 0 0 \"\" \"\" 0", "401 ARGUMENT OUT OF RANGE", nullptr },
            { "SetUserProfile Op fr_FR 0 0 \"\" \"\" 0", "200 OK", "fr_FR" },
            { "SetUserProfile Op ../x 0 0 \"\" \"\" 0", "402 BAD ARGUMENTS", nullptr },
            { "SetUserProfile Op de_DE/x 0 0 \"\" \"\" 0", "402 BAD ARGUMENTS", nullptr },
            { "SetUserProfile Op 1 256 0 \"\" \"\" 0", "401 ARGUMENT OUT OF RANGE", nullptr },
            { "SetUserProfile Op 1 0 -1 \"\" \"\" 0", "401 ARGUMENT OUT OF RANGE", nullptr },
            { "SetUserProfile Op 1 x 300 \"\" \"\" 0", "402 BAD ARGUMENTS", nullptr },
            { "SetUserProfile Op 1 0 x \"\" \"\" 0", "402 BAD ARGUMENTS", nullptr },
            { "SetUserProfile Op 1 0 0 \"\" \"\" 2", "402 BAD ARGUMENTS", nullptr },
            { "SetUserProfile Op 1 0 0 GL \"\" 0", "200 OK", "de_DE" },
            { "SetUserProfile Op 1 0 0 gb \"\" 0", "402 BAD ARGUMENTS", nullptr },
            { "SetUserProfile Op 1 0 0 \"\" gl 0", "402 BAD ARGUMENTS", nullptr },
            { "SetUserProfile Op 1 0 0 \"\" FB 0", "200 OK", "de_DE" },
            { "SetUserProfile Op 1 0 0 \"\" \"\"", "402 BAD ARGUMENTS", nullptr },
            { "SetUserProfile Op 1 0 0 \"\" \"\" 0 x", "402 BAD ARGUMENTS", nullptr },
        };
        forEachRow(
            rows, [](const auto& row) { return std::string(row.line); },
            [&](const auto& row) {
                const QString loaded = QString::fromLatin1(row.loaded);
                // Several rows load the same language, so the number of lines is compared before
                // and after instead of looking for a single one. For refused rows nothing is
                // counted.
                const int before = row.loaded ? logCount(program, QStringLiteral(" setLanguage %1$").arg(loaded)) : 0;
                const Lines lines = transact(a, row.line);
                ASSERT_FALSE(lines.isEmpty());
                // Only the first line is compared, as a loaded profile may cause further lines
                // after the reply.
                EXPECT_EQ(lines.first(), QByteArray(row.reply));
                if (row.loaded) {
                    // The log is polled, because its line need not be readable at the moment the
                    // reply arrives.
                    EXPECT_TRUE(waitUntil([&] {
                        return logCount(program, QStringLiteral(" setLanguage %1$").arg(loaded)) == before + 1;
                    })) << qPrintable(loaded);
                }
            });
        // The identity keys the operator's presence entry among those of every workstation: one
        // element of a key, else refused before anything is loaded.
        const int languages = logCount(program, QStringLiteral(" setLanguage "));
        // Identities that would not be exactly one element of a key: with a slash, empty, a dot,
        // two dots inside spaces, and a tab. The commands are otherwise valid and ask for language
        // 2, so an unchanged count of language loads shows that the refusal came first.
        for (const QByteArray& identity : { QByteArray("\"Bob [ws2]/\""), QByteArray("\"\""), QByteArray("."),
                 QByteArray("\" .. \""), QByteArray("\"a\tb\""), QByteArray("../Op") }) {
            SCOPED_TRACE(identity.constData());
            EXPECT_EQ(transact(a, "SetUserProfile " + identity + " 2 0 0 \"\" \"\" 0"), Lines{ "402 BAD ARGUMENTS" });
        }
        EXPECT_EQ(logCount(program, QStringLiteral(" setLanguage ")), languages);
        // The first of these identities must also not have reached the configuration service,
        // neither in a value's name nor in a message path.
        for (const ConfigServiceSimulator::ClientMessage& message : configuration.receivedMessages())
            EXPECT_FALSE((message.value.name() + message.path).join(QLatin1Char('/')).contains(QLatin1String("Bob [ws2]")));
        // The workstation's own files are there for both languages, none for French; a refused
        // language never reaches a file name.
        EXPECT_EQ(logCount(program, QStringLiteral("Failed to load translation zol_workstation_fr_FR$")), 1);
        EXPECT_EQ(logCount(program, QStringLiteral("Failed to load translation zol_workstation_(de_DE|en_US)")), 0);
        // Neither refused language may show up in a setLanguage line, which means that they were
        // turned down before any attempt to load them.
        EXPECT_EQ(logCount(program, QStringLiteral("setLanguage \\.\\./x|setLanguage de_DE/x")), 0);

        EXPECT_EQ(transact(a, "SetUserProfile Op 1 0 0 \"\" \"\" 1").value(0), "200 OK");
        // The repaint follows the reply by some time, so the screen is grabbed again until it is
        // dark or ten seconds have passed.
        EXPECT_TRUE(waitUntil([&] { return isDark(dominantColour(program)); }, 10000))
            << qPrintable(dominantColour(program).name());
        EXPECT_EQ(transact(a, "SetUserProfile Op 1 0 0 \"\" \"\" 0").value(0), "200 OK");
        EXPECT_TRUE(waitUntil([&] { return isLight(dominantColour(program)); }, 10000))
            << qPrintable(dominantColour(program).name());
    }
    {
        SCOPED_TRACE("SetRtProfile");
        // This command sends no reply of its own. Lines appear only if a panel changes, and here
        // no radio profile was shown.
        EXPECT_EQ(transact(a, "DeleteAllProfiles"), Lines{});
        // Without a user profile the radio profile is stored and its panel stays cleared.
        EXPECT_EQ(transact(a, kRadio), (Lines{ "200 OK", "292 INVALIDNAMELIST", "\"B\"", "299 ENDOFPARAMETERLIST" }));
        // With a single argument only the status text is sent and the profile stays stored. The
        // command takes either this one argument or all five.
        EXPECT_EQ(transact(a, "SetRtProfile \"net 2\""), Lines{ "200 OK" });
        // The user profile shows it: the sum on the right; row 1 B on the sum ear (2), row 2 A, the
        // rest without a channel.
        EXPECT_EQ(transact(a, kUser),
            (Lines{ "200 OK", "214 1 SUMCHANNELSTATE", "212 1 \"\" 1 RTCHOICEUNITSTATE", "212 1 \"B\" 1 RTCHOICEUNITSTATE",
                "212 1 \"B\" 2 RTCHOICEUNITSTATE", "212 2 \"\" 1 RTCHOICEUNITSTATE", "212 2 \"A\" 1 RTCHOICEUNITSTATE",
                "212 3 \"\" 1 RTCHOICEUNITSTATE", "212 4 \"\" 1 RTCHOICEUNITSTATE" }));
        EXPECT_EQ(transact(a, "SetRtProfile \"net 2\""), Lines{ "200 OK" });
        // The lines reach b over its own connection, possibly later than a, so the lengths must
        // agree before the contents are compared.
        EXPECT_TRUE(waitUntil([&] { return b.lines.size() == a.lines.size(); }));
        EXPECT_EQ(a.lines, b.lines) << "both clients see every line";

        // The panel goes back to its defaults.
        EXPECT_EQ(transact(a, "DeleteAllProfiles"), Lines{ "212 1 \"B\" 1 RTCHOICEUNITSTATE" });
        // Each refusal must be the only line sent. In the first two rows two entries want the sum
        // ear: with the sum on the right "2 2 1" puts two there, and so does "2 4", as "-" means
        // the right as well. Two arguments, six arguments and none are refused by their number
        // alone.
        const struct
        {
            const char* line;
            const char* reply;
        } refused[] = {
            { "SetRtProfile net \"{A}{B}\" \"{B}{A}{X}\" \"2 2 1\" 1", "402 BAD ARGUMENTS" },
            { "SetRtProfile net \"{A}{B}\" \"{B}{A}{X}\" \"2 4\" -", "402 BAD ARGUMENTS" },
            { "SetRtProfile net \"{A}{B}\" \"{B}{A}{X}\" 5 1", "401 ARGUMENT OUT OF RANGE" },
            { "SetRtProfile net \"{A}{B}\" \"{B}{A}{X}\" \"\" 1", "402 BAD ARGUMENTS" },
            { "SetRtProfile net \"{A}{B}\" \"{B}{A}{X}\" 1 0", "401 ARGUMENT OUT OF RANGE" },
            { "SetRtProfile net \"{A}{B}\" \"{B}{A}{X}\" 1 x", "402 BAD ARGUMENTS" },
            { "SetRtProfile net \"{A}16{B}\" \"{B}\" 1 1", "401 ARGUMENT OUT OF RANGE" },
            { "SetRtProfile net \"{A}x{B}\" \"{B}\" 1 1", "402 BAD ARGUMENTS" },
            { "SetRtProfile net \"{A}\" \"B}\" 1 1", "402 BAD ARGUMENTS" },
            { "SetRtProfile net \"{A}\" \"{B{C}}\" 1 1", "402 BAD ARGUMENTS" },
            { "SetRtProfile net \"{A}\"", "402 BAD ARGUMENTS" },
            { "SetRtProfile net \"{A}\" \"{A}\" 1 1 x", "402 BAD ARGUMENTS" },
            { "SetRtProfile", "402 BAD ARGUMENTS" },
        };
        forEachRow(
            refused, [](const auto& row) { return std::string(row.line); },
            [&](const auto& row) { EXPECT_EQ(transact(a, row.line), Lines{ row.reply }); });
        // Both names are known in Default, yet the opening and closing lines of the invalid name
        // list are still sent with nothing between them.
        EXPECT_EQ(transact(a, "SetRtProfile net \"3 -10{Kanal 1}*{A}\" \"{A}\" 1 -"),
            (Lines{ "200 OK", "292 INVALIDNAMELIST", "299 ENDOFPARAMETERLIST" }));

        // A refused state list leaves the sum ear where it was (left here).
        EXPECT_EQ(transact(a, "SetRtProfile net \"{A}{B}\" \"{B}{A}{X}\" \"3 1 1\" 2"),
            (Lines{ "200 OK", "292 INVALIDNAMELIST", "\"B\"", "299 ENDOFPARAMETERLIST" }));
        // Here the sum argument 1 is valid by itself, but the list breaks the rule of one entry on
        // the sum ear. The command must fail as a whole and not move the sum to the right.
        EXPECT_EQ(transact(a, "SetRtProfile net \"{A}{B}\" \"{B}{A}{X}\" \"2 2 1\" 1"), Lines{ "402 BAD ARGUMENTS" });
        // The reply "214 2" shows the side from the last accepted command, which proves that the
        // refused one changed nothing.
        EXPECT_EQ(transact(a, kUser).mid(0, 2), (Lines{ "200 OK", "214 2 SUMCHANNELSTATE" }));
        // Loaded again with a user profile: the panel is cleared and shown again before the reply.
        EXPECT_EQ(transact(a, kRadio),
            (Lines{ "212 1 \"\" 1 RTCHOICEUNITSTATE", "212 2 \"\" 1 RTCHOICEUNITSTATE", "212 3 \"\" 1 RTCHOICEUNITSTATE",
                "212 4 \"\" 1 RTCHOICEUNITSTATE", "214 1 SUMCHANNELSTATE", "212 1 \"\" 1 RTCHOICEUNITSTATE", "212 1 \"B\" 1 RTCHOICEUNITSTATE",
                "212 1 \"B\" 2 RTCHOICEUNITSTATE", "212 2 \"\" 1 RTCHOICEUNITSTATE", "212 2 \"A\" 1 RTCHOICEUNITSTATE",
                "212 3 \"\" 1 RTCHOICEUNITSTATE", "212 4 \"\" 1 RTCHOICEUNITSTATE", "200 OK", "292 INVALIDNAMELIST",
                "\"B\"", "299 ENDOFPARAMETERLIST" }));
        // Words after the command are ignored. The reply comes first and the cleared rows follow,
        // the other way round from loading a radio profile over a shown one.
        EXPECT_EQ(transact(a, "DeleteRtProfile any words"),
            (Lines{ "200 OK", "212 1 \"\" 1 RTCHOICEUNITSTATE", "212 2 \"\" 1 RTCHOICEUNITSTATE",
                "212 3 \"\" 1 RTCHOICEUNITSTATE", "212 4 \"\" 1 RTCHOICEUNITSTATE" }));
        // With the radio profile already gone there is nothing to clear, so the reply stands
        // alone.
        EXPECT_EQ(transact(a, "DeleteRtProfile"), Lines{ "200 OK" });
    }

    {
        SCOPED_TRACE("SetAnnouncementProfile");
        // Default serves A and C for announcements, so only B is reported. The group name Grp is
        // not looked up as a channel. The sum line follows the list because a user profile is
        // still loaded.
        EXPECT_EQ(transact(a, "SetAnnouncementProfile \"{Grp:{A}{B}}{C}\" \"{B}\" 1 1"),
            (Lines{ "200 OK", "292 INVALIDNAMELIST", "\"B\"", "299 ENDOFPARAMETERLIST", "214 1 SUMCHANNELSTATE" }));
        // The same rules as for the radio: "4 4" wants the sum ear twice, and a sum of 3 is out of
        // range. All four arguments are needed, so three are refused.
        const struct
        {
            const char* line;
            const char* reply;
        } refused[] = {
            { "SetAnnouncementProfile \"x{C}\" \"{C}\" 1 1", "402 BAD ARGUMENTS" },
            { "SetAnnouncementProfile \"16{G:{A}}\" \"{A}\" 1 1", "401 ARGUMENT OUT OF RANGE" },
            { "SetAnnouncementProfile \"x{G:{A}}\" \"{A}\" 1 1", "402 BAD ARGUMENTS" },
            { "SetAnnouncementProfile \"G:{A}}\" \"{A}\" 1 1", "402 BAD ARGUMENTS" },
            { "SetAnnouncementProfile \"{G:{A}}\" \"A}\" 1 1", "402 BAD ARGUMENTS" },
            { "SetAnnouncementProfile \"{G:{A}}\" \"{A}\" \"4 4\" 1", "402 BAD ARGUMENTS" },
            { "SetAnnouncementProfile \"{G:{A}}\" \"{A}\" 1 3", "401 ARGUMENT OUT OF RANGE" },
            { "SetAnnouncementProfile \"{G:{A}}\" \"{A}\" 1", "402 BAD ARGUMENTS" },
        };
        forEachRow(
            refused, [](const auto& row) { return std::string(row.line); },
            [&](const auto& row) { EXPECT_EQ(transact(a, row.line), Lines{ row.reply }); });
        EXPECT_EQ(transact(a, "DeleteAnnouncementProfile x"), Lines{ "200 OK" });
    }

    {
        SCOPED_TRACE("audio commands");
        // Volume, balance, notch frequency and the three filter states are reported to the
        // clients; the remaining values cause no line. Filters are numbered 1, 2 and 4, so that
        // SetFilterState can name several by their sum.
        EXPECT_EQ(transact(a, "SetAudioProfile 1 -10 20 -5 3 1000 200 0.5 1 0 0"),
            (Lines{ "200 OK", "215 1 -10 VOLUME", "216 1 20 BALANCE", "219 1 1000 NOTCHFILTERFREQ", "217 1 1 1 FILTERSTATE",
                "217 1 2 0 FILTERSTATE", "217 1 4 0 FILTERSTATE" }));
        // Most rows change one value of the accepted command above, so the reply can be traced to
        // that value. Filters 2 and 4 may not both be on in a profile, hence "1 1 1" is refused.
        // SetFilterState takes filter sums from 1 to 7, but switching on all three with 7 is
        // refused.
        const struct
        {
            const char* line;
            const char* reply;
        } refused[] = {
            { "SetAudioProfile 1 -10 20 -5 30 1000 200 0.5 1 0 0", "401 ARGUMENT OUT OF RANGE" },
            { "SetAudioProfile 1 -10 20 -5 x 1000 200 0.5 1 0 0", "402 BAD ARGUMENTS" },
            { "SetAudioProfile 1 -10 20 -5 -85 1000 200 0.5 1 0 0", "401 ARGUMENT OUT OF RANGE" },
            { "SetAudioProfile 1 -10 20 -23 3 1000 200 0.5 1 0 0", "401 ARGUMENT OUT OF RANGE" },
            { "SetAudioProfile 1 -10 20 0.5 3 1000 200 0.5 1 0 0", "401 ARGUMENT OUT OF RANGE" },
            { "SetAudioProfile 2 -10 20 -5 3 1000 200 0.5 1 0 0", "401 ARGUMENT OUT OF RANGE" },
            { "SetAudioProfile x -10 20 -5 3 1000 200 0.5 1 0 0", "402 BAD ARGUMENTS" },
            { "SetAudioProfile 1 -61 20 -5 3 1000 200 0.5 1 0 0", "401 ARGUMENT OUT OF RANGE" },
            { "SetAudioProfile 1 -10 101 -5 3 1000 200 0.5 1 0 0", "401 ARGUMENT OUT OF RANGE" },
            { "SetAudioProfile 1 -10 20 -5 3 1000 99 0.5 1 0 0", "401 ARGUMENT OUT OF RANGE" },
            { "SetAudioProfile 1 -10 20 -5 3 1000 200 1.5 1 0 0", "401 ARGUMENT OUT OF RANGE" },
            { "SetAudioProfile 1 -10 20 -5 3 1000 200 x 1 0 0", "402 BAD ARGUMENTS" },
            { "SetAudioProfile 1 -10 20 -5 3 299 200 0.5 1 0 0", "401 ARGUMENT OUT OF RANGE" },
            { "SetAudioProfile 1 -10 20 -5 3 1000 200 0.5 2 0 0", "401 ARGUMENT OUT OF RANGE" },
            { "SetAudioProfile 1 -10 20 -5 3 1000 200 0.5 1 1 1", "401 ARGUMENT OUT OF RANGE" },
            { "SetAudioProfile 1 -10 20 -5 3 1000 200 0.5 1 0 x", "402 BAD ARGUMENTS" },
            { "SetAudioProfile 1 -10 20 -5 3 1000 200 0.5 1 0", "402 BAD ARGUMENTS" },
            { "SetVolume 1 -61", "401 ARGUMENT OUT OF RANGE" },
            { "SetVolume 1 11", "401 ARGUMENT OUT OF RANGE" },
            { "SetVolume 2 0", "401 ARGUMENT OUT OF RANGE" },
            { "SetVolume x 0", "402 BAD ARGUMENTS" },
            { "SetVolume 1", "402 BAD ARGUMENTS" },
            { "SetBalance 1 101", "401 ARGUMENT OUT OF RANGE" },
            { "SetBalance 1 -101", "401 ARGUMENT OUT OF RANGE" },
            { "SetBalance 1 x", "402 BAD ARGUMENTS" },
            { "SetNotchFilterFreq 1 299", "401 ARGUMENT OUT OF RANGE" },
            { "SetNotchFilterFreq 1 3401", "401 ARGUMENT OUT OF RANGE" },
            { "SetNotchFilterFreq 1 300 1", "402 BAD ARGUMENTS" },
            { "SetFilterState 1 7 1", "401 ARGUMENT OUT OF RANGE" },
            { "SetFilterState 2 1 1", "401 ARGUMENT OUT OF RANGE" },
            { "SetFilterState 1 0 1", "401 ARGUMENT OUT OF RANGE" },
            { "SetFilterState 1 8 0", "401 ARGUMENT OUT OF RANGE" },
            { "SetFilterState 1 1 2", "401 ARGUMENT OUT OF RANGE" },
            { "SetFilterState 1 1 x", "402 BAD ARGUMENTS" },
            { "SetFilterState 1 1", "402 BAD ARGUMENTS" },
        };
        forEachRow(
            refused, [](const auto& row) { return std::string(row.line); },
            [&](const auto& row) { EXPECT_EQ(transact(a, row.line), Lines{ row.reply }); });
        // The limits themselves are accepted: volume -60 and 10, balance -100, notch frequency 300
        // and 3400. Setting the same volume twice is reported twice. One line comes back for each
        // filter named: 6 is 2 plus 4 and gives two, 7 gives three. The rows run in order on one
        // program, so a row sees the settings left by those before it.
        const struct
        {
            const char* line;
            Lines lines;
        } accepted[] = {
            { "SetVolume 1 -60", { "200 OK", "215 1 -60 VOLUME" } },
            { "SetVolume 1 10", { "200 OK", "215 1 10 VOLUME" } },
            { "SetVolume 1 10", { "200 OK", "215 1 10 VOLUME" } },
            { "SetBalance 1 -100", { "200 OK", "216 1 -100 BALANCE" } },
            { "SetNotchFilterFreq 1 300", { "200 OK", "219 1 300 NOTCHFILTERFREQ" } },
            { "SetNotchFilterFreq 1 3400", { "200 OK", "219 1 3400 NOTCHFILTERFREQ" } },
            // The low-pass filter is on: the headset keeps the third one off.
            { "SetFilterState 1 6 1", { "200 OK", "217 1 2 1 FILTERSTATE", "217 1 4 0 FILTERSTATE" } },
            { "SetFilterState 1 7 0",
                { "200 OK", "217 1 1 0 FILTERSTATE", "217 1 2 0 FILTERSTATE", "217 1 4 0 FILTERSTATE" } },
        };
        forEachRow(
            accepted, [](const auto& row) { return std::string(row.line); },
            [&](const auto& row) { EXPECT_EQ(transact(a, row.line), row.lines); });
    }

    {
        SCOPED_TRACE("SwitchContext");
        // Earlier steps have closed profiles too, so the checks compare with this count. The
        // switch must close the loaded user profile exactly once.
        const int closes = logCount(program, QStringLiteral("changeState from \\S+ to NoProfile$"));
        EXPECT_EQ(transact(a, "SwitchContext ctx2"), Lines{ "200 OK" });
        EXPECT_EQ(logCount(program, QStringLiteral("changeState from \\S+ to NoProfile$")), closes + 1);
        // The switch by itself loads no user profile; a line naming ctx2 may appear only after the
        // next SetUserProfile.
        EXPECT_EQ(logCount(program, QStringLiteral("setUserProfile extensions .* context ctx2,")), 0);
        // Lookups follow the new context: it knows B, not A.
        EXPECT_EQ(transact(a, kRadio), (Lines{ "200 OK", "292 INVALIDNAMELIST", "\"A\"", "299 ENDOFPARAMETERLIST" }));
        // In ctx2 only B is served, so both other channels are listed, in the order of the
        // command.
        EXPECT_EQ(transact(a, "SetAnnouncementProfile \"{Grp:{A}{B}}{C}\" \"{B}\" 1 1"),
            (Lines{ "200 OK", "292 INVALIDNAMELIST", "\"A\"", "\"C\"", "299 ENDOFPARAMETERLIST" }));
        EXPECT_EQ(transact(a, kUser).value(0), "200 OK");
        EXPECT_TRUE(waitUntil([&] {
            return logCount(program, QStringLiteral("setUserProfile extensions \"\" \"\", context ctx2, language de_DE$")) == 1;
        }));
        // A context has to be one element of a key, like the identity. A slash, dots alone, an
        // empty name and a tab are refused, and the unchanged count below shows that no profile
        // was closed for them.
        for (const QByteArray& context : { QByteArray("a/b"), QByteArray("."), QByteArray(".."), QByteArray("\"\""),
                 QByteArray("\"a\tb\""), QByteArray("\"/\"") }) {
            SCOPED_TRACE(context.constData());
            EXPECT_EQ(transact(a, "SwitchContext " + context), Lines{ "402 BAD ARGUMENTS" });
        }
        EXPECT_EQ(logCount(program, QStringLiteral("changeState from \\S+ to NoProfile$")), closes + 1);
        // Going back closes the user profile again. Its radio panel was showing, so the first row
        // returns to its default and is reported after the reply.
        EXPECT_EQ(transact(a, "SwitchContext Default"), (Lines{ "200 OK", "212 1 \"B\" 1 RTCHOICEUNITSTATE" }));
        EXPECT_EQ(transact(a, kRadio), (Lines{ "200 OK", "292 INVALIDNAMELIST", "\"B\"", "299 ENDOFPARAMETERLIST" }));
    }

    {
        SCOPED_TRACE("the last client");
        const QString toNoProfile = QStringLiteral("changeState from \\S+ to NoProfile$");
        EXPECT_EQ(transact(a, "DeleteAllProfiles"), Lines{});
        // No radio lines follow the reply, which shows that DeleteAllProfiles has removed the
        // stored radio profile as well. The user profile loaded here is the one whose survival is
        // tested next.
        EXPECT_EQ(transact(a, kUser), Lines{ "200 OK" });
        const int closed = logCount(program, toNoProfile);
        // First a leaves while b is still connected, then b as the last client. Both end with
        // Close, which is answered before the connection goes down.
        a.send("Close");
        EXPECT_TRUE(a.waitForClose());
        EXPECT_EQ(a.lines.last(), "200 OK");
        b.send("Close");
        EXPECT_TRUE(b.waitForClose());
        EXPECT_EQ(b.lines.last(), "200 OK");
        // Close from the last client keeps the profile: the next client's radio profile is shown.
        ControlClient c;
        ASSERT_TRUE(c.connectAndGreet(port, "RCP_UBO/1.0"));
        // The sum ear line appears only while a user profile is loaded, so it proves that the
        // profile outlived the time without clients.
        EXPECT_TRUE(transact(c, kRadio).contains("212 1 \"B\" 2 RTCHOICEUNITSTATE"));
        EXPECT_EQ(logCount(program, toNoProfile), closed);

        // The last client's socket fails: its reset and its disconnect close the profile once.
        QTcpSocket d;
        d.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
        ASSERT_TRUE(d.waitForConnected(5000));
        // Takes in the greeting, so that the program has surely accepted d before c leaves.
        // Otherwise c would be the last client.
        ASSERT_TRUE(d.waitForReadyRead(5000));
        c.disconnect();
        ASSERT_TRUE(c.waitForClose());
        d.readAll();
        // The answer shows that the program still serves d after c has gone, so the following
        // count is taken with one client left.
        d.write("keepalive\r\n");
        EXPECT_TRUE(waitUntil([&] { return d.readAll().contains("298 KEEPALIVE"); }));
        EXPECT_EQ(logCount(program, toNoProfile), closed) << "one client is left";
        // Lingering switched on with a time of zero makes closing the socket send a reset instead
        // of an orderly end. The program then sees a socket error as well as the disconnect.
        const linger hard = { 1, 0 };
        ASSERT_EQ(::setsockopt(int(d.socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard), 0);
        d.abort();
        EXPECT_TRUE(waitUntil([&] { return logCount(program, toNoProfile) == closed + 1; }));
        // The condition is never true, so this always waits the full second. It gives a second
        // close the time to show in the log before the count is checked again.
        waitUntil([] { return false; }, 1000);
        EXPECT_EQ(logCount(program, toNoProfile), closed + 1);

        // The next client finds no profile: a radio profile stays hidden.
        ControlClient e;
        ASSERT_TRUE(e.connectAndGreet(port, "RCP_UBO/1.0"));
        // Unlike for client c, no panel lines come with the reply, so the user profile was dropped
        // by the reset.
        EXPECT_EQ(transact(e, kRadio), (Lines{ "200 OK", "292 INVALIDNAMELIST", "\"B\"", "299 ENDOFPARAMETERLIST" }));
        // This client has to be gone before the next step, which counts on exactly two.
        e.disconnect();
        ASSERT_TRUE(e.waitForClose());
    }

    {
        SCOPED_TRACE("Terminate with two clients");
        ControlClient f;
        ControlClient g;
        ASSERT_TRUE(f.connectAndGreet(port, "RCP_UBO/1.0"));
        ASSERT_TRUE(g.connectAndGreet(port, "RCP_UBO/1.0"));
        f.send("Terminate");
        EXPECT_TRUE(f.waitForLines(2));
        EXPECT_TRUE(g.waitForLines(2));
        EXPECT_EQ(f.lines.value(1), "200 OK");
        EXPECT_EQ(g.lines.value(1), "200 OK");
        // The program has to end by itself here. The checks of the exit code and of the error
        // output below only make sense after that.
        ASSERT_TRUE(program.waitForExit());
        EXPECT_EQ(program.exitCode(), 0) << program.standardError().constData();
        // A sanitizer writes its report to standard error, so the output is searched in addition
        // to checking the exit code.
        EXPECT_FALSE(program.standardError().contains("Sanitizer")) << program.standardError().constData();
    }
}
