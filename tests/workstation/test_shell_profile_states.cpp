// The operator profile machine over recording doubles of the main window and the video side: the
// whole state x event table, the start in NoProfile, and the translators that setLanguage loads.
#include "shell/ApplicationStyle.h"
#include "shell/ProfileContext.h"
#include "shell/ProfileStates.h"
#include "shell/Translators.h"

#include "widgets/workstationhelpers.h"

#include "MessageCapture.h"
#include "QStringPrinter.h"
#include "TableRows.h"
#include "TestInstallation.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPalette>
#include <QRegularExpression>
#include <QSettings>
#include <QTranslator>

using namespace workstation;

namespace {

// Every call of the states, in order, as one list: the window's, the video side's and, through
// the log, the language loads.
QStringList* g_calls = nullptr;
// The "from -> to" pairs of the changeState log lines, kept apart from the calls so that a row can
// check them separately. Like g_calls it is a global because a Qt message handler is a plain
// function without user data.
QStringList* g_changeLines = nullptr;
// The handler found at installation. Messages are passed on to it, and it is put back when the
// Recorder goes.
QtMessageHandler g_previousHandler = nullptr;

void recordLog(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    // The pattern wants exactly one word after setLanguage at the end of the line. A load failure,
    // "setLanguage Failed to load translation ...", has several and so is not taken for a language
    // load.
    static const QRegularExpression language(QStringLiteral(" setLanguage (\\S+)$"));
    const QRegularExpressionMatch match = language.match(text);
    if (g_calls && match.hasMatch())
        *g_calls << QStringLiteral("language ") + match.captured(1);
    static const QRegularExpression change(QStringLiteral(" changeState from (\\S+) to (\\S+)$"));
    const QRegularExpressionMatch changed = change.match(text);
    if (g_changeLines && changed.hasMatch())
        *g_changeLines << changed.captured(1) + QStringLiteral(" -> ") + changed.captured(2);
    // Passing the message on keeps other log consumers and the normal output working while a
    // Recorder is active.
    if (g_previousHandler)
        g_previousHandler(type, context, text);
}

// One object stands in for both interfaces so that their calls land in a single list and their
// relative order can be compared. It fills globals, so only one may exist at a time, and it has to
// be declared before the ProfileContext that calls it.
class Recorder : public ProfileWindow, public ProfileVideoSide
{
public:
    Recorder()
    {
        // The list pointers are set before the handler goes in, so the first message it receives
        // already has somewhere to go.
        g_calls = &calls;
        g_changeLines = &changeLines;
        g_previousHandler = qInstallMessageHandler(recordLog);
    }
    ~Recorder() override
    {
        // The reverse of the constructor: the handler goes first, so no later message can reach
        // recordLog and write to lists that are about to be destroyed.
        qInstallMessageHandler(g_previousHandler);
        g_calls = nullptr;
        g_changeLines = nullptr;
    }

    void disablePanels() override { calls << QStringLiteral("disable"); }
    void setUserProfile(const QString& identity, char announcementPriority, char radioPriority) override
    {
        // The priorities arrive as char, which is signed on common platforms. Without the quint8
        // step 200 would be printed as -56.
        calls << QStringLiteral("user %1 %2 %3")
                     .arg(identity)
                     .arg(int(quint8(announcementPriority)))
                     .arg(int(quint8(radioPriority)));
    }
    void deleteRtProfile() override { calls << QStringLiteral("clearRt"); }
    void deleteAnnProfile() override { calls << QStringLiteral("clearAnn"); }
    void applyRtProfile() override { calls << QStringLiteral("showRt"); }
    void applyAnnProfile() override { calls << QStringLiteral("showAnn"); }
    void setStatusLine(const QString& text) override { calls << QStringLiteral("status ") + text; }
    void setEnabled(bool enabled) override { calls << (enabled ? QStringLiteral("video on") : QStringLiteral("video off")); }

    QStringList calls;
    QStringList changeLines;
};

// The installation's translation directory holds the workstation's own files only.
bool stageTranslations(const TestInstallation& installation)
{
    // The compiled translations are taken from the build tree, relative to the test program's own
    // directory, so the program must run from its place in that tree.
    const QString built = QCoreApplication::applicationDirPath() + QStringLiteral("/../data/i18n/");
    if (!QDir().mkpath(installation.translationDirectory()))
        return false;
    // Only German and American English are staged. The test of a missing translation relies on
    // fr_FR being absent here.
    for (const char* name : { "zol_workstation_de_DE.qm", "zol_workstation_en_US.qm" }) {
        // QFile::copy does not overwrite an existing file but returns false, so this needs an
        // installation whose translation directory does not hold these files yet.
        if (!QFile::copy(built + QLatin1String(name), installation.translationDirectory() + QLatin1Char('/') + QLatin1String(name)))
            return false;
    }
    return true;
}

// The values are picked to be told apart from the defaults: de_DE against en_US on entering
// NoProfile, theme 1 against the theme 0 set before each row, and a priority of 200, which does
// not fit a signed char.
UserProfileData operatorProfile()
{
    UserProfileData profile;
    profile.identity = QStringLiteral("Op");
    profile.announcementPriority = 200;
    profile.radioPriority = 7;
    profile.language = QStringLiteral("de_DE");
    profile.theme = 1;
    return profile;
}

// The values index kEventNames, so both lists must keep the same order and length.
enum Event
{
    SetRt,
    DeleteRt,
    SetAnn,
    DeleteAnn,
    SetUser,
    StatusText,
    Close
};

const char* const kEventNames[] = { "setRtProfile", "deleteRtProfile", "setAnnProfile", "deleteAnnProfile",
    "setUserProfile", "setStatusText", "close" };

void send(ProfileContext& context, Event event)
{
    switch (event) {
    case SetRt: context.setRtProfile(); break;
    case DeleteRt: context.deleteRtProfile(); break;
    case SetAnn: context.setAnnProfile(); break;
    case DeleteAnn: context.deleteAnnProfile(); break;
    case SetUser: context.setUserProfile(operatorProfile()); break;
    case StatusText: context.setStatusText(QStringLiteral("net 2")); break;
    case Close: context.close(); break;
    }
}

// Finds a state by the name it reports, so the table can use plain strings. An unknown name gives
// null, which the test catches before changeState is called.
ProfileState* stateNamed(const QString& name)
{
    ProfileState* const states[] = { NoProfile::instance(), RtProfile::instance(), AnnProfile::instance(),
        UserProfile::instance(), AnnRtProfile::instance(), UserRtProfile::instance(), UserAnnProfile::instance(),
        FullProfile::instance() };
    for (ProfileState* state : states) {
        if (state->name() == name)
            return state;
    }
    return nullptr;
}

// The calls of entering NoProfile with the default language.
const QStringList kEnterNoProfile = { "language en_US", "disable", "clearRt", "clearAnn", "video off" };
// The start of every user profile load: its language (the theme is checked apart).
const QStringList kU = { "language de_DE" };
// The reset of a state that held a user profile already.
const QStringList kR = { "disable", "clearRt", "clearAnn", "user Op 200 7", "video off", "video on" };

// One cell of the state and event table: the calls expected in exactly this order, and the state
// reached. If from and to are the same, no changeState line is expected, even when there are
// calls.
struct Row
{
    const char* from;
    Event event;
    QStringList calls;
    const char* to;
};

// Without a user profile, radio and announcement profiles are only cleared on the window; with one
// they are shown, and replacing a loaded one clears it before showing it. The first user profile
// keeps what was stored and shows it, so AnnRtProfile leads to FullProfile. A further user profile
// resets everything and leads to UserProfile. The status text reaches the window only in the two
// states that hold both a user and a radio profile.
QList<Row> transitionTable()
{
    const QStringList none;
    return {
        { "NoProfile", SetRt, { "clearRt" }, "RtProfile" },
        { "NoProfile", DeleteRt, none, "NoProfile" },
        { "NoProfile", SetAnn, { "clearAnn" }, "AnnProfile" },
        { "NoProfile", DeleteAnn, none, "NoProfile" },
        { "NoProfile", SetUser, kU + QStringList{ "user Op 200 7", "video on" }, "UserProfile" },
        { "NoProfile", StatusText, none, "NoProfile" },
        { "NoProfile", Close, none, "NoProfile" },

        { "RtProfile", SetRt, { "clearRt" }, "RtProfile" },
        { "RtProfile", DeleteRt, kEnterNoProfile, "NoProfile" },
        { "RtProfile", SetAnn, { "clearAnn" }, "AnnRtProfile" },
        { "RtProfile", DeleteAnn, none, "RtProfile" },
        { "RtProfile", SetUser, kU + QStringList{ "user Op 200 7", "showRt", "video on" }, "UserRtProfile" },
        { "RtProfile", StatusText, none, "RtProfile" },
        { "RtProfile", Close, kEnterNoProfile, "NoProfile" },

        { "AnnProfile", SetRt, { "clearRt" }, "AnnRtProfile" },
        { "AnnProfile", DeleteRt, none, "AnnProfile" },
        { "AnnProfile", SetAnn, { "clearAnn" }, "AnnProfile" },
        { "AnnProfile", DeleteAnn, kEnterNoProfile, "NoProfile" },
        { "AnnProfile", SetUser, kU + QStringList{ "user Op 200 7", "showAnn", "video on" }, "UserAnnProfile" },
        { "AnnProfile", StatusText, none, "AnnProfile" },
        { "AnnProfile", Close, kEnterNoProfile, "NoProfile" },

        { "UserProfile", SetRt, { "showRt" }, "UserRtProfile" },
        { "UserProfile", DeleteRt, none, "UserProfile" },
        { "UserProfile", SetAnn, { "showAnn" }, "UserAnnProfile" },
        { "UserProfile", DeleteAnn, none, "UserProfile" },
        { "UserProfile", SetUser, kU + kR, "UserProfile" },
        { "UserProfile", StatusText, none, "UserProfile" },
        { "UserProfile", Close, kEnterNoProfile, "NoProfile" },

        { "AnnRtProfile", SetRt, { "clearRt" }, "AnnRtProfile" },
        { "AnnRtProfile", DeleteRt, { "clearRt" }, "AnnProfile" },
        { "AnnRtProfile", SetAnn, { "clearAnn" }, "AnnRtProfile" },
        { "AnnRtProfile", DeleteAnn, { "clearAnn" }, "RtProfile" },
        { "AnnRtProfile", SetUser, kU + QStringList{ "user Op 200 7", "showRt", "showAnn", "video on" }, "FullProfile" },
        { "AnnRtProfile", StatusText, none, "AnnRtProfile" },
        { "AnnRtProfile", Close, kEnterNoProfile, "NoProfile" },

        { "UserRtProfile", SetRt, { "clearRt", "showRt" }, "UserRtProfile" },
        { "UserRtProfile", DeleteRt, { "clearRt" }, "UserProfile" },
        { "UserRtProfile", SetAnn, { "showAnn" }, "FullProfile" },
        { "UserRtProfile", DeleteAnn, none, "UserRtProfile" },
        { "UserRtProfile", SetUser, kU + kR, "UserProfile" },
        { "UserRtProfile", StatusText, { "status net 2" }, "UserRtProfile" },
        { "UserRtProfile", Close, kEnterNoProfile, "NoProfile" },

        { "UserAnnProfile", SetRt, { "showRt" }, "FullProfile" },
        { "UserAnnProfile", DeleteRt, none, "UserAnnProfile" },
        { "UserAnnProfile", SetAnn, { "clearAnn", "showAnn" }, "UserAnnProfile" },
        { "UserAnnProfile", DeleteAnn, { "clearAnn" }, "UserProfile" },
        { "UserAnnProfile", SetUser, kU + kR, "UserProfile" },
        { "UserAnnProfile", StatusText, none, "UserAnnProfile" },
        { "UserAnnProfile", Close, kEnterNoProfile, "NoProfile" },

        { "FullProfile", SetRt, { "clearRt", "showRt" }, "FullProfile" },
        { "FullProfile", DeleteRt, { "clearRt" }, "UserAnnProfile" },
        { "FullProfile", SetAnn, { "clearAnn", "showAnn" }, "FullProfile" },
        { "FullProfile", DeleteAnn, { "clearAnn" }, "UserRtProfile" },
        { "FullProfile", SetUser, kU + kR, "UserProfile" },
        { "FullProfile", StatusText, { "status net 2" }, "FullProfile" },
        { "FullProfile", Close, kEnterNoProfile, "NoProfile" },
    };
}

// The active window colour as "#rrggbb". It stands for the theme, because the window double has no
// call for it.
QString windowColour()
{
    return QApplication::palette().color(QPalette::Active, QPalette::Window).name();
}

} // namespace

TEST(ProfileStates, EveryStateAndEvent)
{
    TestInstallation installation;
    ASSERT_TRUE(stageTranslations(installation));
    // The recorder must be in place first: constructing the context already enters NoProfile, and
    // those calls are checked below.
    Recorder recorder;
    ProfileContext context(static_cast<ProfileWindow*>(&recorder), &recorder, nullptr);

    SCOPED_TRACE("construction enters NoProfile without a changeState line");
    EXPECT_EQ(context.state(), NoProfile::instance());
    EXPECT_FALSE(context.m_userProfileSet);
    EXPECT_EQ(recorder.calls, kEnterNoProfile);
    EXPECT_TRUE(recorder.changeLines.isEmpty()) << qPrintable(recorder.changeLines.join('\n'));

    const QList<Row> rows = transitionTable();
    // Eight states times seven events; this notices a row lost or added by mistake, though not one
    // row repeated in place of another.
    ASSERT_EQ(rows.size(), 8 * 7);
    forEachRow(
        rows,
        [](const Row& row) { return std::string(row.from) + " " + kEventNames[row.event]; },
        [&](const Row& row) {
            ProfileState* from = stateNamed(QLatin1String(row.from));
            ASSERT_NE(from, nullptr);
            // Places the machine directly in the starting state instead of driving it there by
            // events. This causes calls and log lines of its own, which is why both lists are
            // cleared before the event is sent.
            context.changeState(from);
            // The states whose name starts with "User", and FullProfile, hold a user profile. The
            // flag is set by hand to match, since jumping to a state does not load one.
            const bool userLoaded = QByteArray(row.from).startsWith("User") || QByteArray(row.from) == "FullProfile";
            context.m_userProfileSet = userLoaded;
            // Puts the light palette back. Otherwise the dark theme of an earlier setUserProfile
            // row would still show in the following rows.
            setTheme(0);
            recorder.calls.clear();
            recorder.changeLines.clear();

            send(context, row.event);

            EXPECT_EQ(recorder.calls, row.calls);
            EXPECT_EQ(context.state()->name(), QLatin1String(row.to));
            // A transition into the same state must stay silent in the log. FullProfile with
            // setRtProfile, for example, clears and shows the radio profile but yields an empty
            // list here.
            const QStringList changes = QLatin1String(row.from) == QLatin1String(row.to)
                ? QStringList()
                : QStringList{ QStringLiteral("%1 -> %2").arg(row.from, row.to) };
            EXPECT_EQ(recorder.changeLines, changes);
            // setUserProfile raises the flag, close drops it, and the other events leave it as it
            // was, even deleteRtProfile or deleteAnnProfile.
            const bool flag = row.event == SetUser ? true : row.event == Close ? false : userLoaded;
            EXPECT_EQ(context.m_userProfileSet, flag);
            // The user profile's theme (1) is applied with it; nothing else touches the palette.
            EXPECT_EQ(windowColour(), row.event == SetUser ? QStringLiteral("#272e41") : QStringLiteral("#fcfcfc"));
        });
}

TEST(ProfileStates, NoProfileEntersWithTheConfiguredLanguage)
{
    TestInstallation installation;
    ASSERT_TRUE(stageTranslations(installation));
    // Has to be set before the context is constructed, because entering NoProfile reads the
    // configured language at that moment.
    getSettings()->setValue(QStringLiteral("General/language"), QStringLiteral("de_DE"));
    Recorder recorder;
    ProfileContext context(static_cast<ProfileWindow*>(&recorder), &recorder, nullptr);
    EXPECT_EQ(recorder.calls, (QStringList{ "language de_DE", "disable", "clearRt", "clearAnn", "video off" }));
    // The recorded call only shows that the language was asked for; the translated text proves
    // that the German file was really loaded.
    EXPECT_EQ(workstationTranslator().translate("VideoPlayer", "Playback:"), QStringLiteral("Wiedergabe:"));

    // Closing in NoProfile does not enter it again.
    recorder.calls.clear();
    context.close();
    EXPECT_TRUE(recorder.calls.isEmpty()) << qPrintable(recorder.calls.join(", "));
    // Takes the key out again so that it does not outlast this test. Only EXPECT checks stand
    // between setting and removing it, so a failed check cannot skip this line.
    getSettings()->remove(QStringLiteral("General/language"));
}

TEST(ProfileStates, AMissingTranslationKeepsThePreviousOne)
{
    TestInstallation installation;
    ASSERT_TRUE(stageTranslations(installation));
    MessageCapture log;
    // No context or window is needed here: the state objects are shared instances, and setLanguage
    // works on the translators directly.
    NoProfile::instance()->setLanguage(QStringLiteral("de_DE"));
    EXPECT_EQ(workstationTranslator().translate("VideoPlayer", "Playback:"), QStringLiteral("Wiedergabe:"));
    // Only the workstation's own files are looked at, because warnings about the widgets and
    // import translations are possible: those files are not staged.
    EXPECT_TRUE(log.matching(QtWarningMsg, QStringLiteral("zol_workstation_")).isEmpty());

    // One warning is expected for each of the three translation files of the language, the
    // workstation, widgets and import ones. The first pattern is tied to the end of the line so
    // that it matches the whole file name.
    NoProfile::instance()->setLanguage(QStringLiteral("fr_FR"));
    const QStringList failures = log.matching(QtWarningMsg, QStringLiteral("Failed to load translation "));
    EXPECT_TRUE(failures.filter(QRegularExpression(QStringLiteral("setLanguage Failed to load translation zol_workstation_fr_FR$"))).size() == 1)
        << qPrintable(failures.join('\n'));
    EXPECT_EQ(failures.filter(QStringLiteral("zol_widgets_fr_FR")).size(), 1);
    EXPECT_EQ(failures.filter(QStringLiteral("zol_import_fr_FR")).size(), 1);
    // A failed load must not empty the translator: German text is still returned after the French
    // attempt.
    EXPECT_EQ(workstationTranslator().translate("VideoPlayer", "Playback:"), QStringLiteral("Wiedergabe:"));

    // After the failure a language that does exist still replaces the German one.
    NoProfile::instance()->setLanguage(QStringLiteral("en_US"));
    EXPECT_EQ(workstationTranslator().translate("VideoPlayer", "Playback:"), QStringLiteral("Playback:"));
}
