// The commands that reach the media servers through the controller links, over the remote control
// in process: the session manager behind its listening socket, the configuration simulator's
// channel tree and media-server peers on 127.0.0.1 to 127.0.0.3. The user-profile flag is set
// through the test seam.
#include "SessionManagerRig.h"

#include "import/ImportProgressWidget.h"
#include "import/SelectWidget.h"
#include "import/ZOLImport.h"

#include "EncodedVideo.h"
#include "LogCapture.h"
#include "MediaServerPeer.h"
#include "QStringPrinter.h"
#include "RecordServerSimulator.h"
#include "TableRows.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QHostInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

void wait(int ms)
{
    waitUntil([] { return false; }, ms);
}

// A list reply: one message, its lines apart by LF.
QByteArray list(const QByteArray& header, const QList<QByteArray>& entries = {})
{
    QList<QByteArray> lines { header };
    lines += entries;
    lines += "299 ENDOFPARAMETERLIST";
    return lines.join('\n');
}

ConfigValueForDataStream value(const QString& path, const QString& text)
{
    return ConfigValueForDataStream(path.split(QLatin1Char('/')), text);
}

class ControllerCommands : public SessionManagerTest
{
protected:
    // Peers a (127.0.0.1), b (127.0.0.2) and c (127.0.0.3), the first count of them, started side
    // by side; then the manager on the tree, whose "P0" to "P2" stand for the peers' ports.
    void start(int count, QList<ConfigValueForDataStream> tree)
    {
        const char* hosts[] = { "127.0.0.1", "127.0.0.2", "127.0.0.3" };
        for (int i = 0; i < count; ++i)
            ASSERT_TRUE(peers[i].launch(0, QString::fromLatin1(hosts[i])));
        for (int i = 0; i < count; ++i)
            ASSERT_TRUE(peers[i].waitForListening()) << qPrintable(peers[i].errorText());
        for (ConfigValueForDataStream& entry : tree)
            for (int i = 0; i < count; ++i)
                entry.value().replace(QStringLiteral("P%1").arg(i), QString::number(peers[i].port()));
        config.setContents(tree);
        ASSERT_NO_FATAL_FAILURE(startManager());
    }

    // The lines that arrived since index before, once no more came for a while.
    QList<QByteArray> linesSince(int before, int quietMs = 200)
    {
        int seen = -1;
        while (seen != client.lines.size()) {
            seen = client.lines.size();
            wait(quietMs);
        }
        return client.lines.mid(before);
    }

    // A media server's EW signal-state block.
    static bool sendStates(MediaServerPeer& peer, const QStringList& rows)
    {
        QByteArray lines = "queryeloka: msg {\r\n";
        for (const QString& row : rows)
            lines += row.toUtf8() + "\r\n";
        return peer.sendLine(lines + "}");
    }

    MediaServerPeer peers[3];
    LogCapture log;
};

} // namespace

// The argument checks come first, then the profile test; the commands that answer at once without
// a controller do so after their "200 OK".
TEST_F(ControllerCommands, ArgumentsProfileAndImmediateAnswers)
{
    ASSERT_NO_FATAL_FAILURE(start(0, {}));
    struct Row
    {
        const char* name;
        bool profile;
        QByteArray command;
        QList<QByteArray> replies;
    };
    const QByteArray bad = "402 BAD ARGUMENTS";
    const QByteArray range = "401 ARGUMENT OUT OF RANGE";
    const QByteArray state = "455 COMMAND NOT STATEVALID";
    const Row rows[] = {
        { "ptz: one argument", true, "QueryAbsolutePtz V", { bad } },
        { "ptz: mode no number", true, "QueryAbsolutePtz V x", { bad } },
        { "ptz: mode 3", true, "QueryAbsolutePtz V 3", { range } },
        { "ptz: mode -1", true, "QueryAbsolutePtz V -1", { range } },
        { "ptz: no profile", false, "QueryAbsolutePtz V 1", { state } },
        { "ptz: no profile, bad mode first", false, "QueryAbsolutePtz V 3", { range } },
        { "ptz: no controller", true, "QueryAbsolutePtz V 2", { "200 OK" } },
        { "delete: no argument", true, "DeleteLocalStream", { bad } },
        { "delete: two arguments", true, "DeleteLocalStream a b", { bad } },
        { "delete: no local record server, no profile needed", false, "DeleteLocalStream cam1", { "405 COMMAND NOT ALLOWED" } },
        { "release import: no argument", true, "ReleaseImport", { bad } },
        { "release import: no profile", false, "ReleaseImport d1", { state } },
        { "release import", true, "ReleaseImport d1", { "200 OK" } },
        { "list: two arguments", true, "GetEloKaList a b", { bad } },
        { "list: no controller, no profile needed", false, "GetEloKaList", { "200 OK", list("291 ELOKALIST") } },
        { "list of a channel: no controller", false, "getelokalist radio1", { "200 OK", list("291 ELOKALIST") } },
        { "query: no argument", true, "QueryEloKa", { bad } },
        { "query: mode no number", true, "QueryEloKa 1x", { bad } },
        { "query: mode 3", true, "QueryEloKa 3", { range } },
        { "query: no profile", false, "QueryEloKa 1", { state } },
        { "query: mode 1, the empty list at once", true, "QueryEloKa 1", { "200 OK", list("294 QUERYELOKALIST") } },
        { "query: mode 2", true, "QueryEloKa 2", { "200 OK", list("294 QUERYELOKALIST") } },
        { "query: mode 0, no list", true, "QueryEloKa 0", { "200 OK" } },
        { "choose: one argument", true, "ChooseEloKa sig", { bad } },
        { "choose: four arguments", true, "ChooseEloKa sig radio1 1 1", { bad } },
        { "choose: mode no number", true, "ChooseEloKa sig radio1 x", { bad } },
        { "choose: mode 2", true, "ChooseEloKa sig radio1 2", { range } },
        { "choose: no profile", false, "ChooseEloKa sig radio1", { state } },
        { "choose: no profile, bad mode first", false, "ChooseEloKa sig radio1 2", { range } },
        { "choose: absent channel, trimmed", true, "ChooseEloKa \" sig \" \" radio9 \" 1",
            { "200 OK", "227 \"sig\" \"radio9\" 3 ELOKASTATE" } },
        { "release: no argument", true, "ReleaseEloKa", { bad } },
        { "release: no profile", false, "ReleaseEloKa radio1", { state } },
        { "release: nothing to answer", true, "ReleaseEloKa radio1", { "200 OK" } },
        { "events: one argument", true, "QueryEventState ALARM.*", { bad } },
        { "events: mode no number", true, "QueryEventState ALARM.* x", { bad } },
        { "events: mode 3", true, "QueryEventState ALARM.* 3", { range } },
        { "events: no profile", false, "QueryEventState ALARM.* 1", { state } },
        { "events: the empty list at once", true, "QueryEventState ALARM.* 2", { "200 OK", list("295 EVENTLIST ") } },
        { "events: mode 0, no list", true, "QueryEventState ALARM.* 0", { "200 OK" } },
        // The filter is compiled here: refused when it does not compile, nests too deep, compiles
        // too large or is longer than 1024 characters; before the mode and the profile.
        { "events: no pattern", true, "QueryEventState \"(\" 1", { bad } },
        { "events: an open class", true, "QueryEventState \"[a\" 2", { bad } },
        { "events: a limit of its own", true, "QueryEventState \"(*LIMIT_MATCH=999999999)a\" 1", { bad } },
        { "events: nested too deep", true, "QueryEventState \"" + QByteArray(200000, '(') + "\" 1", { bad } },
        { "events: nested deeper than the library allows", true,
            "QueryEventState \"" + QByteArray(300, '(') + "a" + QByteArray(300, ')') + "\" 1", { bad } },
        { "events: repeats too large", true, "QueryEventState \"((((a{1000}){1000}){1000}){1000})\" 1", { bad } },
        { "events: longer than the bound", true, "QueryEventState " + QByteArray(1025, 'a') + " 1", { bad } },
        { "events: as long as the bound", true, "QueryEventState " + QByteArray(1024, 'a') + " 2", { "200 OK", list("295 EVENTLIST ") } },
        { "events: bad filter before the mode", true, "QueryEventState \"(\" 3", { bad } },
        { "events: bad filter without a profile", false, "QueryEventState \"(\" 1", { bad } },
        { "record: one argument", true, "RecordControl cam1", { bad } },
        { "record: no argument", true, "RecordControl", { bad } },
        { "record: no profile", false, "RecordControl cam1 start", { state } },
        { "record: no profile, one argument", false, "RecordControl cam1", { bad } },
        { "record", true, "RecordControl cam1 start", { "200 OK" } },
        { "device: one argument", true, "DeviceControl ptz1", { bad } },
        { "device: no profile", false, "DeviceControl ptz1 presets", { state } },
        { "device", true, "DeviceControl ptz1 presets", { "200 OK" } },
    };
    forEachRow(rows, [&](const Row& row) {
        setProfile(row.profile);
        EXPECT_EQ(ask(row.command, row.replies.size()), row.replies);
    });
}

// DeleteLocalStream needs no user profile: "200 OK" once the delete line went to the private local
// record server.
TEST_F(ControllerCommands, DeleteLocalStreamWithoutProfile)
{
    RecordServerSimulator record;
    ASSERT_TRUE(record.listen());
    ASSERT_TRUE(writeFileContents(Configuration::getConfigurationDirectory() + QStringLiteral("/ZOL_Server.conf"),
        "[%General]\nPrivateServer=true\n[RECORD]\nOperatorTCPPort=" + QByteArray::number(record.controlPort()) + "\n"));
    ASSERT_NO_FATAL_FAILURE(start(0, {}));
    setProfile(false);
    ASSERT_TRUE(waitUntil([&] { return record.acceptedControlConnections() == 1; }));
    QList<QByteArray> replies;
    // The connection may be accepted before the deleter has seen it up.
    ASSERT_TRUE(waitUntil([&] {
        replies = ask("DeleteLocalStream \"cam 1(L)\"", 1);
        return replies != QList<QByteArray>({ "405 COMMAND NOT ALLOWED" });
    }));
    EXPECT_EQ(replies, QList<QByteArray>({ "200 OK" }));
    // The name becomes a path on that server: one element of it, or nothing is sent.
    const char* const refused[] = {
        "DeleteLocalStream ../Archive/cam1",
        "DeleteLocalStream ../../../../home/op",
        "DeleteLocalStream \"\"",
        "DeleteLocalStream .",
        "DeleteLocalStream \" .. \"",
        "DeleteLocalStream cam1/video",
        "DeleteLocalStream \"cam\t1\"",
    };
    forEachRow(
        refused, [](const char* command) { return std::string(command); },
        [&](const char* command) { EXPECT_EQ(ask(command, 1), QList<QByteArray>({ "402 BAD ARGUMENTS" })); });
    EXPECT_EQ(ask("DeleteLocalStream cam2", 1), QList<QByteArray>({ "200 OK" }));
    ASSERT_TRUE(waitUntil([&] { return record.receivedLines().filter(QStringLiteral("delete")).size() == 2; }));
    EXPECT_EQ(record.receivedLines().filter(QStringLiteral("delete")),
        QStringList({ "delete \"Default/LOCAL\" \"cam 1(L)\"", "delete \"Default/LOCAL\" \"cam2\"" }));
}

// ChooseImport: the recursive flag; the permission of an import channel that names this host in
// the user context; an absolute path of an existing directory, handed on as its canonical path;
// only then the profile test.
TEST_F(ControllerCommands, ImportPermissionAndDirectories)
{
    QTemporaryDir temporary;
    ASSERT_TRUE(temporary.isValid());
    const QString base = QDir(temporary.path()).canonicalPath();
    ASSERT_TRUE(QDir(base).mkpath(QStringLiteral("media/sub")));
    ASSERT_TRUE(QFile::link(base + QStringLiteral("/media"), base + QStringLiteral("/link")));
    ASSERT_TRUE(writeFileContents(base + QStringLiteral("/file.txt"), "x"));
    const QString host = QHostInfo::localHostName();
    getSettings()->setValue(QStringLiteral("VideoWindows/d1/title"), QStringLiteral("t"));
    getSettings()->setValue(QStringLiteral("General/importPath"), base + QStringLiteral("/media/sub"));
    ASSERT_NO_FATAL_FAILURE(start(0,
        { value("DatabaseCache/device_config/imp1/type", "import_video_channel"),
            value("DatabaseCache/device_config/imp1/context", "Other,Default,Default"),
            value("DatabaseCache/device_config/imp1/controller", "elsewhere," + host.toUpper()),
            value("DatabaseCache/device_config/imp2/type", "IMPORT_VIDEO_CHANNEL"),
            value("DatabaseCache/device_config/imp2/context", "Far"),
            value("DatabaseCache/device_config/imp2/controller", "elsewhere"),
            value("DatabaseCache/device_config/imp3/type", "RECORD_CHANNEL"),
            value("DatabaseCache/device_config/imp3/context", "Typed"),
            value("DatabaseCache/device_config/imp3/controller", host) }));
    ASSERT_TRUE(waitUntil([] { return !ConfigKey(QStringLiteral("DatabaseCache/device_config/imp3")).getValue(QStringLiteral("type")).isEmpty(); }));

    struct Row
    {
        const char* name;
        const char* context;
        bool profile;
        QString command;
        QByteArray reply;
        QString imported; // the directory the dialog opens; empty: none
    };
    const QString media = base + QStringLiteral("/media");
    const Row rows[] = {
        { "permitted", "Default", true, "ChooseImport d1 " + media + " 1", "200 OK", media },
        { "a link, canonical", "Default", true, "ChooseImport \" d1\" " + base + "/link 0", "200 OK", media },
        { "dots, canonical", "Default", true, "ChooseImport d1 " + base + "/media/sub/../sub/.. 0", "200 OK", media },
        { "recursive no number: none", "Default", true, "ChooseImport d1 " + media + " yes", "200 OK", media },
        { "empty path and flag: the import path setting", "Default", true, "ChooseImport d1 \"\" \"\"", "200 OK",
            base + "/media/sub" },
        { "another host", "Far", true, "ChooseImport d1 " + media + " 1", "405 COMMAND NOT ALLOWED", {} },
        { "another type", "Typed", true, "ChooseImport d1 " + media + " 1", "405 COMMAND NOT ALLOWED", {} },
        { "no channel of the context", "Nowhere", true, "ChooseImport d1 " + media + " 1", "405 COMMAND NOT ALLOWED", {} },
        { "context compared exactly", "default", true, "ChooseImport d1 " + media + " 1", "405 COMMAND NOT ALLOWED", {} },
        { "no profile, permitted", "Default", false, "ChooseImport d1 " + media + " 1", "455 COMMAND NOT STATEVALID", {} },
        { "no profile, not permitted", "Far", false, "ChooseImport d1 " + media + " 1", "405 COMMAND NOT ALLOWED", {} },
        { "recursive 2, not permitted", "Far", true, "ChooseImport d1 " + media + " 2", "401 ARGUMENT OUT OF RANGE", {} },
        { "recursive -1", "Default", true, "ChooseImport d1 " + media + " -1", "401 ARGUMENT OUT OF RANGE", {} },
        { "relative path", "Default", true, "ChooseImport d1 rel/dir 0", "402 BAD ARGUMENTS", {} },
        // Without the permission nothing tells whether a directory exists.
        { "relative path, not permitted", "Far", false, "ChooseImport d1 media 0", "405 COMMAND NOT ALLOWED", {} },
        { "no such directory, not permitted", "Far", true, "ChooseImport d1 " + base + "/missing 0", "405 COMMAND NOT ALLOWED", {} },
        { "a file, not permitted", "Far", true, "ChooseImport d1 " + base + "/file.txt 0", "405 COMMAND NOT ALLOWED", {} },
        { "no such directory, no profile", "Default", false, "ChooseImport d1 " + base + "/missing 0", "402 BAD ARGUMENTS", {} },
        { "no such directory", "Default", true, "ChooseImport d1 " + base + "/missing 0", "402 BAD ARGUMENTS", {} },
        { "a file", "Default", true, "ChooseImport d1 " + base + "/file.txt 0", "402 BAD ARGUMENTS", {} },
        { "two arguments", "Default", true, "ChooseImport d1 " + media, "402 BAD ARGUMENTS", {} },
    };
    forEachRow(rows, [&](const Row& row) {
        *UserContext::getInstance() = QString::fromLatin1(row.context);
        setProfile(row.profile);
        log.clear();
        EXPECT_EQ(ask(row.command.toUtf8(), 1), QList<QByteArray>({ row.reply }));
        // The video dialog's own line when it opens the import.
        const QStringList opened = log.messages(QtDebugMsg).filter(QRegularExpression(QStringLiteral(" import d1 /")));
        if (row.imported.isEmpty())
            EXPECT_EQ(opened, QStringList());
        else
            EXPECT_TRUE(opened.size() == 1 && opened.first().endsWith(" import d1 " + row.imported))
                << qPrintable(opened.join('\n'));
    });
    *UserContext::getInstance() = QStringLiteral("Default");
    EXPECT_EQ(ask("ReleaseImport d1", 1), QList<QByteArray>({ "200 OK" }));
}

namespace {

// The one widget of the class that is shown; null while there is none.
template <typename Widget>
Widget* shownWidget()
{
    for (QWidget* widget : QApplication::allWidgets()) {
        if (auto* found = qobject_cast<Widget*>(widget); found && found->isVisible())
            return found;
    }
    return nullptr;
}

} // namespace

// The import page asks what to do about a file that failed, and commands go on meanwhile: a
// release of the import, all profiles deleted (the dialogs rebuilt) or the dialog's profile
// deleted each take the page and its question away, and the program keeps serving.
TEST_F(ControllerCommands, CommandsWhileTheImportAsks)
{
    QTemporaryDir temporary;
    ASSERT_TRUE(temporary.isValid());
    const QString base = QDir(temporary.path()).canonicalPath();
    ASSERT_TRUE(QDir(base).mkpath(QStringLiteral("media")));
    const QString clip = base + QStringLiteral("/clip.mp4");
    QString error;
    ASSERT_TRUE(EncodedVideo::make(clip, EncodedVideo::testSource(QSize(160, 120), 25, 25) + QStringList { "-c:v", "libx264" }, &error))
        << qPrintable(error);
    getSettings()->setValue(QStringLiteral("VideoWindows/d1/title"), QStringLiteral("t"));
    ASSERT_NO_FATAL_FAILURE(start(0,
        { value("DatabaseCache/device_config/imp1/type", "IMPORT_VIDEO_CHANNEL"),
            value("DatabaseCache/device_config/imp1/context", "Default"),
            value("DatabaseCache/device_config/imp1/controller", QHostInfo::localHostName()),
            value("DatabaseCache/device_config/imp1/definition", "recording=S9@127.0.0.1") }));

    const struct
    {
        const char* command;
        const char* reply; // how the first line it causes begins
    } rows[] = {
        { "ReleaseImport d1", "200 OK" },
        { "DeleteAllProfiles", "218 " },
        { "DeleteVideoDialogProfile d1", "200 OK" },
    };
    forEachRow(
        rows, [](const auto& row) { return std::string(row.command); },
        [&](const auto& row) {
            setProfile(true);
            const QString file = base + QStringLiteral("/media/vanishing.mp4");
            ASSERT_TRUE(QFile::copy(clip, file));
            EXPECT_EQ(ask("ChooseImport d1 " + base.toUtf8() + "/media 0", 1), QList<QByteArray>({ "200 OK" }));
            SelectWidget* select = nullptr;
            ASSERT_TRUE(waitUntil([&] {
                select = shownWidget<SelectWidget>();
                return select && select->decoderAt(1);
            }));
            select->selectAllEntries(true);
            ZOLImport* pages = shownWidget<ZOLImport>();
            ASSERT_TRUE(pages);
            pages->slotSelectNextPressed();
            QPointer<ImportProgressWidget> page = shownWidget<ImportProgressWidget>();
            ASSERT_TRUE(page);
            auto* start = page->findChild<StartStopNextPushButton*>();
            ASSERT_TRUE(waitUntil([&] { return start->isEnabled(); }, 60000)) << "the file's duration probed";
            page->findChild<QLineEdit*>()->setText(QStringLiteral("Cam1"));
            // Gone once probed: its import cannot start, and the page asks.
            ASSERT_TRUE(QFile::remove(file));
            const int before = client.lines.size();
            QPointer<QMessageBox> question;
            QTimer watch;
            QObject::connect(&watch, &QTimer::timeout, [&] {
                question = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (!question)
                    return;
                watch.stop();
                client.send(row.command);
            });
            watch.start(20);
            start->click();
            ASSERT_TRUE(waitUntil([&] { return client.lines.size() > before; }, 30000));
            EXPECT_TRUE(client.lines.value(before).startsWith(row.reply)) << client.lines.value(before).constData();
            EXPECT_TRUE(waitUntil([&] { return !question && !page; })) << "the page and its question went";
            const int asked = client.lines.size();
            client.send("KeepAlive");
            EXPECT_GE(client.waitForLine("298 KEEPALIVE", asked), 0);
        });
}

// EW signal lists and states over two servers, the servers' grants and releases.
TEST_F(ControllerCommands, EwSignalListsStatesAndReleases)
{
    ASSERT_NO_FATAL_FAILURE(start(2, { value("ActiveRtChannels/Default/radio1/127.0.0.1", "P0"),
                                         value("ActiveRtChannels/Default/radio1/127.0.0.2", "P1") }));
    ASSERT_TRUE(peers[0].waitForOpen(1));
    ASSERT_TRUE(peers[1].waitForOpen(1));
    ASSERT_TRUE(peers[0].answerEwSignalList({ "sigA", "sig B" }));
    ASSERT_TRUE(peers[1].answerEwSignalList({ "other" }));

    // The first controller of the channel answers; a channel without one at once.
    EXPECT_EQ(ask("GetEloKaList \" radio1\"", 2), QList<QByteArray>({ "200 OK", list("291 ELOKALIST", { "\"sigA\"", "\"sig B\"" }) }));
    EXPECT_EQ(ask("GetEloKaList radio9", 2), QList<QByteArray>({ "200 OK", list("291 ELOKALIST") }));

    // An empty list at once; one filled list 100 ms after the last server's answer; no repeat.
    EXPECT_EQ(ask("QueryEloKa 1", 2), QList<QByteArray>({ "200 OK", list("294 QUERYELOKALIST") }));
    ASSERT_TRUE(peers[0].waitForLine(QStringLiteral("queryeloka 1")));
    ASSERT_TRUE(peers[1].waitForLine(QStringLiteral("queryeloka 1")));
    int before = client.lines.size();
    ASSERT_TRUE(sendStates(peers[1], { "EW \"Default/radio1\" sig2 off" }));
    wait(50);
    // Started before the last answer goes out: the program may read it before the send returns.
    QElapsedTimer sinceLast;
    sinceLast.start();
    ASSERT_TRUE(sendStates(peers[0], { "EW \"Default/radio1\" sig1 on", "EX Default/R2 sig3 on" }));
    ASSERT_TRUE(client.waitForLines(before + 1));
    // Qt's coarse timers may fire up to 5 % early.
    EXPECT_GE(sinceLast.elapsed(), 90);
    EXPECT_EQ(linesSince(before),
        QList<QByteArray>({ list("294 QUERYELOKALIST",
            { "\"EW\" \"radio1\" sig1 on", "\"EX\" \"R2\" sig3 on", "\"EW\" \"radio1\" sig2 off" }) }));
    before = client.lines.size();
    ASSERT_TRUE(sendStates(peers[0], { "EW \"Default/radio1\" sig1 on", "EX Default/R2 sig3 on" }));
    EXPECT_EQ(linesSince(before, 300), QList<QByteArray>());

    // What a server reports of its own: speech grants and EW releases.
    struct Row
    {
        const char* name;
        QByteArray line;
        QList<QByteArray> replies;
    };
    const Row rows[] = {
        { "EW granted", "control: msg invalid SPEECHGRANTOP eloka", { "200 OK", "eloka" } },
        { "normal granted", "control: msg invalid SPEECHGRANTOP normal", { "200 OK", "normal" } },
        { "EW request withdrawn", "control: msg invalid SPEECHREQOPWD eloka", { "200 OK" } },
        { "release of a channel with its context", "releaseeloka: ok sig1 Default/radio1",
            { "227 \"sig1\" \"radio1\" 3 ELOKASTATE" } },
        { "release of a channel without", "releaseeloka: ok sig1 radio7", { "227 \"sig1\" \"radio7\" 3 ELOKASTATE" } },
        { "a failed list stays in the log", "listeloka: fail x", {} },
    };
    forEachRow(rows, [&](const Row& row) {
        const int at = client.lines.size();
        ASSERT_TRUE(peers[0].sendLine(row.line));
        EXPECT_EQ(linesSince(at), row.replies);
    });

    // ReleaseEloKa asks every server of the channel with the user context.
    peers[0].clearLines();
    peers[1].clearLines();
    EXPECT_EQ(ask("ReleaseEloKa \"radio1 \"", 1), QList<QByteArray>({ "200 OK" }));
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(peers[i].waitForLine(QStringLiteral("releaseeloka")));
        EXPECT_EQ(peers[i].commandTexts(), QStringList({ "releaseeloka \"Default/radio1\" 0" }));
    }
}

// ChooseEloKa over the three servers of a channel: each its own session and the choice with the
// user's radio priority, dropped at its confirmation; a server that never confirms is dropped at
// the deadline of the setting.
TEST_F(ControllerCommands, EwChoiceOverThreeServers)
{
    constexpr int deadlineMs = 1500;
    getSettings()->setValue(QStringLiteral("ZOL_Interface/ewChoiceTimeoutMs"), deadlineMs);
    ASSERT_NO_FATAL_FAILURE(start(3, { value("ActiveRtChannels/Default/radio1/127.0.0.1", "P0"),
                                         value("ActiveRtChannels/Default/radio1/127.0.0.2", "P1"),
                                         value("ActiveRtChannels/Default/radio1/127.0.0.3", "P2"),
                                         value("ActiveRtChannels/Default/radio1/ZOL_MG_Origin", "P0") }));
    // A user profile with radio priority 20: the controller links are made anew.
    setProfile(false);
    int before = client.lines.size();
    client.send("SetUserProfile Op 1 10 20 \"\" \"\" 0");
    ASSERT_EQ(linesSince(before).value(0), "200 OK");
    for (MediaServerPeer& peer : peers) {
        ASSERT_TRUE(peer.waitForAccepted(2));
        ASSERT_TRUE(peer.waitForOpen(1)) << "the controller link";
        ASSERT_TRUE(peer.setSessionReply({ "ok", "s{n}", "224.0.0.0", "0", "127.0.0.1", "5004", "v=0" }));
        ASSERT_TRUE(peer.answerEwChoice());
    }

    before = client.lines.size();
    client.send("ChooseEloKa sig radio1 1");
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(peers[i].waitForAccepted(3));
        ASSERT_TRUE(peers[i].waitForOpen(1)) << "dropped after the confirmation";
        QByteArray bytes;
        for (const MediaServerPeer::Line& line : peers[i].lines())
            if (line.connection == 2 && line.text() != QLatin1String("keepalive"))
                bytes += line.bytes;
        EXPECT_EQ(bytes, "session 0 1 \"Default/radio1\" udp\r\ncontrol s1 SPEECHREQOP 20 eloka \"sig noloop\"\r\n");
    }
    // The state line comes at once; the grants of the choosing sessions are not relayed.
    EXPECT_EQ(linesSince(before), QList<QByteArray>({ "200 OK", "227 \"sig\" \"radio1\" 1 ELOKASTATE" }));
    EXPECT_EQ(peers[0].acceptedCount(), 3) << "the origin names no server";

    // The third server stays silent: its choice ends at the deadline, with a warning.
    ASSERT_TRUE(peers[2].setAnswer(QStringLiteral("control"), {}));
    QElapsedTimer sinceChoice;
    sinceChoice.start();
    EXPECT_EQ(ask("ChooseEloKa other radio1", 2), QList<QByteArray>({ "200 OK", "227 \"other\" \"radio1\" 1 ELOKASTATE" }));
    ASSERT_TRUE(peers[0].waitForAccepted(4));
    ASSERT_TRUE(peers[0].waitForOpen(1));
    ASSERT_TRUE(peers[2].waitForAccepted(4));
    ASSERT_TRUE(peers[2].waitForLine(QStringLiteral("control s2 SPEECHREQOP 20 eloka \"other\"")));
    EXPECT_EQ(peers[2].openCount(), 2);
    ASSERT_TRUE(peers[2].waitForOpen(1, 2 * deadlineMs));
    EXPECT_GE(sinceChoice.elapsed(), deadlineMs * 95 / 100);
    const QStringList dropped = log.messages(QtWarningMsg).filter(QStringLiteral("choice dropped"));
    ASSERT_EQ(dropped.size(), 1);
    EXPECT_TRUE(dropped.first().contains(QStringLiteral("of other for channel radio1 within 1500 ms"))) << qPrintable(dropped.first());
}

// Events with their filter, camera positions of a server that comes up late, record and device
// control to every controller and their answers relayed.
TEST_F(ControllerCommands, EventsPositionsRecordsAndDevices)
{
    ASSERT_NO_FATAL_FAILURE(start(2, {}));
    ASSERT_TRUE(peers[1].stopListening());
    config.setValue({ "ActiveRtChannels", "Default", "radio1", "127.0.0.1" }, QString::number(peers[0].port()));
    config.setValue({ "ActiveVideoChannels", "Default", "V", "127.0.0.2" }, QString::number(peers[1].port()));
    ASSERT_TRUE(peers[0].waitForOpen(1));

    // Events: the names must match the filter as a whole; the video side's events pass it too.
    ASSERT_TRUE(peers[0].answerEvents({ "ALARM1 \"Default/cam\" x", "XALARM1 \"Default/cam\" y" }));
    int before = client.lines.size();
    client.send("QueryEventState ALARM.* 1");
    EXPECT_EQ(linesSince(before),
        QList<QByteArray>({ "200 OK", list("295 EVENTLIST "), list("295 EVENTLIST ", { "\"ALARM1\" \"cam\" \"x\"" }) }));
    workstation::StreamManager* streams = workstation::SessionManagerTestAccess::streamManager(manager);
    before = client.lines.size();
    emit streams->inputEvent(QStringLiteral("ALARM7\acam7\az"));
    emit streams->inputEvent(QStringLiteral("XALARM7\acam7\az"));
    EXPECT_EQ(linesSince(before), QList<QByteArray>({ list("295 EVENTLIST ", { "\"ALARM7\" \"cam7\" \"z\"" }) }));
    // A filter that backtracks: a name whose match would take the matcher some million steps (21
    // characters here; the library's own limit lies at ten million) ends at the filter's limit of
    // 100 000 and is not taken; a short name that matches the same way is, and so are the events
    // after it.
    before = client.lines.size();
    client.send("QueryEventState \"(x+x+)+y|x*z|ALARM.*\" 1");
    EXPECT_EQ(linesSince(before),
        QList<QByteArray>({ "200 OK", list("295 EVENTLIST "), list("295 EVENTLIST ", { "\"ALARM1\" \"cam\" \"x\"" }) }));
    before = client.lines.size();
    emit streams->inputEvent(QString(21, QLatin1Char('x')) + QStringLiteral("z\acam7\az"));
    emit streams->inputEvent(QStringLiteral("xxz\acam7\az"));
    emit streams->inputEvent(QStringLiteral("ALARM7\acam7\az"));
    EXPECT_EQ(linesSince(before),
        QList<QByteArray>({ list("295 EVENTLIST ", { "\"xxz\" \"cam7\" \"z\"" }),
            list("295 EVENTLIST ", { "\"ALARM7\" \"cam7\" \"z\"" }) }));
    // Mode 0 stops the lists.
    EXPECT_EQ(ask("QueryEventState ALARM.* 0", 1), QList<QByteArray>({ "200 OK" }));
    ASSERT_TRUE(peers[0].waitForLine(QStringLiteral("queryevent 0")));
    before = client.lines.size();
    ASSERT_TRUE(peers[0].sendLine(QByteArray("queryevent: msg {\r\nALARM1 \"Default/cam\" x\r\n}")));
    emit streams->inputEvent(QStringLiteral("ALARM7\acam7\az"));
    EXPECT_EQ(linesSince(before), QList<QByteArray>());

    // The server of V is down: the position query waits for it.
    EXPECT_EQ(ask("QueryAbsolutePtz V 2", 1), QList<QByteArray>({ "200 OK" }));
    ASSERT_TRUE(peers[1].answerPtz(QStringLiteral("10 20 30")));
    ASSERT_TRUE(peers[1].restart());
    ASSERT_TRUE(peers[1].waitForLine(QStringLiteral("queryptz"), nullptr, 20000));
    EXPECT_EQ(peers[1].commandTexts(), QStringList({ "queryptz \"Default/V\" 2" }));
    ASSERT_GE(client.waitForLine("289 \"V\" 10 20 30 PTZABSPOSUPDATE", before), 0);

    // Record control: every controller gets the stream and the words, each with a blank after it.
    ASSERT_TRUE(peers[0].answerRecording(QStringLiteral("set on")));
    ASSERT_TRUE(peers[1].answerRecording(QStringLiteral("set on")));
    before = client.lines.size();
    client.send("RecordControl \" cam1 \" set 1 2");
    for (int i = 0; i < 2; ++i) {
        MediaServerPeer::Line line;
        ASSERT_TRUE(peers[i].waitForLine(QStringLiteral("recording"), &line));
        EXPECT_EQ(line.bytes, QByteArray("recording \"Default/cam1\" set 1 2 \r\n"));
    }
    EXPECT_EQ(linesSince(before),
        QList<QByteArray>({ "200 OK", "245 \"cam1\" \"ON\" RECORDINFO", "245 \"cam1\" \"ON\" RECORDINFO" }));

    // Device control: a preset list from one server, a device state from the other.
    ASSERT_TRUE(peers[0].answerDeviceControl(QStringLiteral("\"1=home:2=door\"")));
    ASSERT_TRUE(peers[1].answerDeviceControl(QStringLiteral("zoom 1 2")));
    before = client.lines.size();
    client.send("DeviceControl ptz1 presets");
    ASSERT_TRUE(peers[0].waitForLine(QStringLiteral("devicecontrol \"Default/ptz1\" presets ")));
    ASSERT_TRUE(peers[1].waitForLine(QStringLiteral("devicecontrol \"Default/ptz1\" presets ")));
    QList<QByteArray> replies = linesSince(before);
    ASSERT_FALSE(replies.isEmpty());
    EXPECT_EQ(replies.takeFirst(), "200 OK");
    const QList<QByteArray> presets { "296 PRESETLIST", "1 \"home\" \"ptz1\"", "2 \"door\" \"ptz1\"", "299 ENDOFPARAMETERLIST" };
    const int at = replies.indexOf("296 PRESETLIST");
    ASSERT_GE(at, 0);
    EXPECT_EQ(replies.mid(at, 4), presets);
    replies.erase(replies.begin() + at, replies.begin() + at + 4);
    EXPECT_EQ(replies, QList<QByteArray>({ "247 \"ptz1\" \"zoom 1 2\" DEVICEINFO" }));
}
