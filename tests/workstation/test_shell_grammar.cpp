// The shared argument grammar of the remote-control commands, the one-pass filling of reply lines
// and the command table, as pure functions.
#include "shell/RcpListGrammar.h"
#include "shell/RcpReplies.h"
#include "shell/SessionManager.h"
#include "streams/StreamSource.h"

#include "RemoteControlLines.h"
#include "TableRows.h"

#include <gtest/gtest.h>

using namespace workstation;

// An item ends at the closing brace that brings the depth back to 0 and takes along the text in
// front of it, so "{A} 3{B}" gives "{A}" and "3{B}" with the blank between them trimmed. What
// follows the last complete item is dropped without an error. A closing brace met at depth 0 ends
// an item too and does not push the depth below 0: "}a}" gives "}" and "a}".
TEST(BraceGroupList, SplitsAtClosingBracesOfTheOuterLevel)
{
    const struct
    {
        const char* name;
        QString argument;
        QStringList items;
    } rows[] = {
        { "nested", "{A} 3{B}{C{D}}", { "{A}", "3{B}", "{C{D}}" } },
        { "remainder ignored", "{A}{B{C}}{D", { "{A}", "{B{C}}" } },
        { "no closing brace", "{A", {} },
        { "empty", "", {} },
        { "blanks trimmed", "  {A}   x {B} ", { "{A}", "x {B}" } },
        { "brace at depth 0", "}a}", { "}", "a}" } },
        { "deep", "{{{x}}}{y}", { "{{{x}}}", "{y}" } },
        { "depth returns to 0", "{{a}b}}c}", { "{{a}b}", "}", "c}" } },
        { "quoted text", "{\"a b\" 1}{c}", { "{\"a b\" 1}", "{c}" } },
    };
    forEachRow(rows, [](const auto& row) { EXPECT_EQ(rcp::splitBraceGroups(row.argument), row.items); });
}

// The content runs from behind the first opening brace to the last character, which is cut off
// without a look at it: "{AB" gives "A". A prefix such as the 3 of "3{B}" is skipped, while a
// second opening brace makes the item one without plain content.
TEST(BraceGroupList, ContentOfAnItem)
{
    const struct
    {
        const char* name;
        QString item;
        bool has;
        QString content;
    } rows[] = {
        { "plain", "{A}", true, "A" },
        { "prefix", "3{B}", true, "B" },
        { "empty", "{}", true, "" },
        { "no brace", "A}", false, "" },
        { "second brace", "{C{D}}", false, "" },
        { "last character dropped whatever it is", "{AB", true, "A" },
        { "blanks kept", "{ a b }", true, " a b " },
    };
    forEachRow(rows, [](const auto& row) {
        // The preset text shows that a refused item leaves the caller's string as it was, which an
        // empty string could not tell from the valid content of "{}".
        QString content = QStringLiteral("untouched");
        EXPECT_EQ(rcp::braceContent(row.item, &content), row.has);
        EXPECT_EQ(content, row.has ? row.content : QStringLiteral("untouched"));
    });
}

TEST(InvalidNameReport, HeadNamesAndEnd)
{
    // The head and end lines come even without names, so the reader of the reply always finds its
    // end. Names are sorted and empty ones left out: three names go in below and two come out, "a"
    // before "b".
    EXPECT_EQ(rcp::invalidNameReport({}), QStringList({ "292 INVALIDNAMELIST", "299 ENDOFPARAMETERLIST" }));
    EXPECT_EQ(rcp::invalidNameReport({ "", "\"b\"", "\"a\"" }),
        QStringList({ "292 INVALIDNAMELIST", "\"a\"", "\"b\"", "299 ENDOFPARAMETERLIST" }));
}

TEST(ReplyLines, FilledInOnePass)
{
    // The inserted text holds a marker of its own. Repeated QString::arg calls would take that %2
    // for a place still to be filled and put the 4 inside the quotes; filling in one pass leaves
    // inserted text alone.
    EXPECT_EQ(rcp::fill(rcp::radioChoiceState, 3u, QStringLiteral("id %2 x"), 4), "212 3 \"id %2 x\" 4 RTCHOICEUNITSTATE");
    EXPECT_EQ(rcp::fill(rcp::radioVolumeUser, QStringLiteral("%1%2"), -5), "252 \"%1%2\" -5 RTVOLUMEUSER");
    EXPECT_EQ(rcp::fill(rcp::announcementVolumeUser, QStringLiteral("ch"), 20), "253 \"ch\" 20 ANNVOLUMEUSER");
    EXPECT_EQ(rcp::fill(rcp::sumChannelState, 2), "214 2 SUMCHANNELSTATE");
    EXPECT_EQ(rcp::fill(rcp::radioChannelState, QStringLiteral("c"), 1), "213 \"c\" 1 RTCHANNELSTATE");
}

TEST(CommandTable, RowsInProtocolOrderWithTheirCounts)
{
    const std::vector<RcpCommandRow>& table = SessionManager::commandTable();
    // The spelling counts here, since the rows are compared with case, although the lookup of a
    // command ignores it.
    const char* const words[] = { "help", "KeepAlive", "Close", "SetUserProfile", "SwitchContext",
        "DeleteAllProfiles", "SetRtProfile", "DeleteRtProfile", "SetVideoProfile", "DeleteVideoProfile",
        "SetVideoDialogProfile", "DeleteVideoDialogProfile", "SetTimeZone", "SetAnnouncementProfile",
        "DeleteAnnouncementProfile", "SetAudioProfile", "SetAudioDialogProfile", "SetVolume", "SetBalance",
        "SetNotchFilterFreq", "SetFilterState", "GetStreamList", "QueryTimeline", "QueryAbsolutePtz", "ChooseStream",
        "ReleaseStream", "DeleteLocalStream", "ChooseStreamOverview", "StreamControl", "ChooseImport",
        "ReleaseImport", "GetEloKaList", "QueryEloKa", "ChooseEloKa", "ReleaseEloKa", "QueryEventState", "SetScript",
        "ReleaseScript", "ScriptControl", "RecordControl", "DeviceControl", "Terminate", "SetStreamOverlayText",
        "defineStreamNameMapping", "resetStreamNameMapping" };
    // A fatal check, because the loop indexes words by the table's size and would read past the
    // array if the table were longer.
    ASSERT_EQ(table.size(), std::size(words));
    for (size_t i = 0; i < table.size(); ++i)
        EXPECT_STREQ(table[i].word, words[i]) << "row " << i + 1;

    // The dispatcher's counts: every row the Part gives a count to, and nothing else.
    const auto allowed = [](const char* word) {
        // Turns the bit mask into a list: bit n set means that n arguments are accepted, so { 2, 4
        // } stands for the mask 0x14. An unknown word has no row, skips the loop and gives an
        // empty list, which matches none of the expected ones.
        QList<int> counts;
        const RcpCommandRow* row = SessionManager::findCommand(QString::fromLatin1(word));
        // The shift goes up to 63, so allowedCounts has to be a 64-bit type for every step to be
        // defined.
        for (int n = 0; n < 64 && row; ++n) {
            if ((row->allowedCounts >> n) & 1u)
                counts << n;
        }
        return counts;
    };
    const struct
    {
        const char* name;
        QList<int> counts;
    } counted[] = {
        { "SwitchContext", { 1 } }, { "DeleteAllProfiles", { 0 } }, { "QueryTimeline", { 2, 4 } },
        { "QueryAbsolutePtz", { 2 } }, { "DeleteLocalStream", { 1 } }, { "ChooseImport", { 3 } },
        { "ReleaseImport", { 1 } }, { "GetEloKaList", { 0, 1 } }, { "QueryEloKa", { 1 } }, { "ChooseEloKa", { 2, 3 } },
        { "ReleaseEloKa", { 1 } }, { "QueryEventState", { 2 } },
        { "SetVideoProfile", { 2 } }, { "DeleteVideoProfile", { 1 } }, { "SetVideoDialogProfile", { 21 } },
        { "DeleteVideoDialogProfile", { 1 } }, { "SetTimeZone", { 2 } }, { "SetAudioDialogProfile", { 15 } },
        { "GetStreamList", { 2 } }, { "ChooseStream", { 3 } }, { "ReleaseStream", { 2 } },
        { "ChooseStreamOverview", { 3 } }, { "ReleaseScript", { 2 } }, { "SetStreamOverlayText", { 4 } },
        { "resetStreamNameMapping", { 1 } },
    };
    // Counting the limited rows closes the gap the list leaves: a command that gains a limit
    // without an entry in counted changes this number, while a wrong limit of a listed command
    // fails in the row check.
    int limited = 0;
    for (const RcpCommandRow& row : table)
        limited += row.allowedCounts != AnyCount;
    EXPECT_EQ(limited, int(std::size(counted)));
    forEachRow(counted, [&](const auto& row) { EXPECT_EQ(allowed(row.name), row.counts); });

    // Only the script of SetScript may hold line breaks.
    for (const RcpCommandRow& row : table)
        EXPECT_EQ(row.freeTextArgument, QByteArray(row.word) == "SetScript" ? 3 : -1) << row.word;
}

// Only the letter case is forgiven. The word has to match as a whole, so a trailing blank or an
// extra letter finds nothing, and the row found carries the table's spelling, not the caller's.
TEST(CommandTable, WordsMatchInAnyLetterCase)
{
    const struct
    {
        const char* name;
        const char* found;
    } rows[] = {
        { "keepalive", "KeepAlive" }, { "KEEPALIVE", "KeepAlive" }, { "Help", "help" }, { "HELP", "help" },
        { "terminate", "Terminate" }, { "DEFINESTREAMNAMEMAPPING", "defineStreamNameMapping" },
        { "keep alive", nullptr }, { "", nullptr }, { "keepalive ", nullptr }, { "Helps", nullptr },
    };
    forEachRow(rows, [](const auto& row) {
        const RcpCommandRow* found = SessionManager::findCommand(QString::fromLatin1(row.name));
        if (row.found) {
            // Returns from the row's lambda on a null pointer, before the next line reads through
            // it.
            ASSERT_NE(found, nullptr);
            EXPECT_STREQ(found->word, row.found);
        } else {
            EXPECT_EQ(found, nullptr);
        }
    });
}

TEST(HelpReply, ListsEveryCommandOfTheProtocol)
{
    const QByteArray expected = RemoteControlLines::helpReply();
    // The lines inside the reply are parted by a bare line feed, and just the end of the whole
    // reply has a carriage return as well. The reply is compared as bytes, so either ending in the
    // wrong place fails.
    const QByteArray built
        = (QStringList{ rcp::ok, rcp::commandList } + rcp::helpText + QStringList{ rcp::endOfList }).join('\n').toUtf8()
        + "\r\n";
    EXPECT_EQ(built, expected);
}

// The last (S) is looked for first, then (L), in either case. The id is cut at the marker, which
// drops all that follows, and blanks before it go too: "cam7 (l)" gives "cam7". With "a(L)(S)" the
// central marker wins and the local one stays in the name. Without a marker the id is returned
// untouched, blanks included.
TEST(StreamSource, TheSuffixNamesTheSource)
{
    const struct
    {
        const char* name;
        QString id;
        QString bare;
        int source;
    } rows[] = {
        { "central", "cam7(S)", "cam7", SourceCentral },
        { "central, small letter", "cam7(s)", "cam7", SourceCentral },
        { "local, blank before", "cam7 (l)", "cam7", SourceLocal },
        { "live", "cam7", "cam7", SourceLive },
        { "live keeps its blanks", " cam7 ", " cam7 ", SourceLive },
        { "anything after the marker", "cam7(S) x", "cam7", SourceCentral },
        { "the last central marker", "a(S)b(S)", "a(S)b", SourceCentral },
        { "central wins over local", "a(L)(S)", "a(L)", SourceCentral },
        { "no letter between", "cam7()", "cam7()", SourceLive },
        { "other letter", "cam7(X)", "cam7(X)", SourceLive },
    };
    forEachRow(rows, [](const auto& row) {
        QString bare;
        EXPECT_EQ(parseStreamSource(row.id, &bare), row.source);
        EXPECT_EQ(bare, row.bare);
    });
}
