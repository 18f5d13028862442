// The list arguments of the radio and announcement profile commands, read into the values the
// panels get: channel items, sum ear, state lists, identities and announcement groups.
#include "shell/ProfileArguments.h"

#include "QStringPrinter.h"
#include "TableRows.h"

#include <gtest/gtest.h>

using namespace workstation;

namespace {

// A reader's empty reply means success. The tables compare with this value, and the loops use
// isEmpty() to choose between checking the output and checking only the refusal.
const QString kOk;
const QString k401 = QStringLiteral("401 ARGUMENT OUT OF RANGE");
const QString k402 = QStringLiteral("402 BAD ARGUMENTS");

// Renders a channel as name/lineBreak/volume, so a mismatch prints as one readable string; "3
// -10{Kanal 1}" is expected as "Kanal 1/3/-10".
QString text(const ChannelName& channel)
{
    return QStringLiteral("%1/%2/%3").arg(channel.name).arg(channel.lineBreak).arg(channel.volume);
}

QString text(const std::vector<ChannelState>& states)
{
    QStringList entries;
    for (const ChannelState& state : states)
        entries << QStringLiteral("{%1,%2,%3}").arg(state.selectedIndex).arg(state.subChannelIndex).arg(state.earState);
    return entries.join(QLatin1Char(' '));
}

// A group is its own heading channel followed by its entries in brackets, as in "G/3/0[G/3/0
// A/15/0]". Groups are joined with " | ", so their order is compared too.
QString text(const QList<AnnouncementGroup>& groups)
{
    QStringList out;
    for (const AnnouncementGroup& group : groups) {
        QStringList entries;
        for (const ChannelName& entry : group.channels)
            entries << text(entry);
        out << text(group.name) + QStringLiteral("[") + entries.join(QLatin1Char(' ')) + QStringLiteral("]");
    }
    return out.join(QStringLiteral(" | "));
}

// States as they stand before a list is applied: no channel chosen and ear code 1, the value
// expected where a list sets nothing.
std::vector<ChannelState> entries(int count)
{
    return std::vector<ChannelState>(size_t(count), ChannelState{ 0, 0, 1 });
}

} // namespace

TEST(ProfileArguments, ChannelItems)
{
    // Numbers before the brace are the line break and then the volume. Without them the result is
    // 15 and 0, while "*" or "-" gives 0. A third number is ignored, so "1 2 3{A}" is A/1/2. The
    // volume rows bracket the range -50 to 20 from both sides, and line break 16 is refused.
    // Spaces around the name and after the closing brace are dropped, but other text there is a
    // 402.
    const struct
    {
        const char* item;
        QString reply;
        const char* channel; // name/split/volume
    } rows[] = {
        { "{A}", kOk, "A/15/0" },
        { "3 -10{Kanal 1}", kOk, "Kanal 1/3/-10" },
        { "2  -50 {  B  }  ", kOk, "B/2/-50" },
        { "0 20{A}", kOk, "A/0/20" },
        { "15{A}", kOk, "A/15/0" },
        { "*{A}", kOk, "A/0/0" },
        { "* 5{A}", kOk, "A/0/5" },
        { "- -{A}", kOk, "A/0/0" },
        { "3-4{A}", kOk, "A/0/0" },
        { "1 2 3{A}", kOk, "A/1/2" },
        { "{C{D}}", kOk, "C{D}/15/0" },
        { "{}", kOk, "/15/0" },
        { "16{A}", k401, "" },
        { "-1{A}", k401, "" },
        { "0 21{A}", k401, "" },
        { "0 -51{A}", k401, "" },
        { "x{A}", k402, "" },
        { "A", k402, "" },
        { "{A}x", k402, "" },
    };
    forEachRow(
        rows, [](const auto& row) { return std::string(row.item); },
        [](const auto& row) {
            // The preset values appear in no successful row, so they show both that a good item
            // overwrites all three fields and that a refused one writes none of them.
            ChannelName channel{ QStringLiteral("untouched"), 1, 1 };
            EXPECT_EQ(rcp::readChannelItem(QString::fromUtf8(row.item), &channel), row.reply);
            if (row.reply.isEmpty()) {
                EXPECT_EQ(text(channel), QString::fromUtf8(row.channel));
            }
            else
                EXPECT_EQ(text(channel), QStringLiteral("untouched/1/1"));
        });
}

TEST(ProfileArguments, SumAssignmentAndStateList)
{
    // The argument and the stored side run crosswise: "1" gives side 2 (right), "2" gives side 1
    // (left), and "-" counts as "1". In the refused rows side 0 is simply the value set before the
    // call, which must survive.
    const struct
    {
        const char* argument;
        QString reply;
        int side;
    } assignments[] = {
        { "-", kOk, 2 },
        { "1", kOk, 2 },
        { "2", kOk, 1 },
        { "0", k401, 0 },
        { "3", k401, 0 },
        { "--", k402, 0 },
        { "x", k402, 0 },
        { "", k402, 0 },
    };
    forEachRow(
        assignments, [](const auto& row) { return std::string("assignment ") + row.argument; },
        [](const auto& row) {
            int side = 0;
            EXPECT_EQ(rcp::readSumAssignment(QString::fromUtf8(row.argument), &side), row.reply);
            EXPECT_EQ(side, row.side);
        });

    // The sum ear may carry one entry at most. With the sum on the right (2), codes 2 and 4 occupy
    // it, so "2 2 1" and "4 2" are refused while "3 3 1" passes. On the left (1) the same holds
    // for codes 3 and 4. Codes outside 1 to 4 give 401. Entries are parted by exactly one space,
    // so a doubled or trailing space gives 402.
    const struct
    {
        const char* list;
        int side; // 1 left, 2 right
        QString reply;
        const char* codes; // the first three entries' codes when read
    } lists[] = {
        { "2 1 1", 2, kOk, "2 1 1" },
        { "3 3 1", 2, kOk, "3 3 1" },
        { "2 2 1", 1, kOk, "2 2 1" },
        { "4 3", 2, kOk, "4 3 1" },
        { "4", 1, kOk, "4 1 1" },
        { "1 1 1 1 1 1 1 1 x", 2, kOk, "1 1 1" },
        { "2 2 1", 2, k402, "" },
        { "3 3 1", 1, k402, "" },
        { "4 2", 2, k402, "" },
        { "3 4", 1, k402, "" },
        { "5", 2, k401, "" },
        { "0", 2, k401, "" },
        { "2 x", 2, k402, "" },
        { "", 2, k402, "" },
        { "1  1", 2, k402, "" },
        { "1 1 ", 2, k402, "" },
    };
    forEachRow(
        lists, [](const auto& row) { return std::string("states \"") + row.list + "\" side " + std::to_string(row.side); },
        [](const auto& row) {
            // Eight entries exist beforehand, and the list only sets codes in them. That is why
            // the ninth item "x" in one row is not read and does no harm.
            std::vector<ChannelState> states = entries(8);
            EXPECT_EQ(rcp::readStateList(QString::fromUtf8(row.list), row.side, &states), row.reply);
            if (!row.reply.isEmpty())
                return;
            const QStringList codes = QString::fromUtf8(row.codes).split(QLatin1Char(' '));
            // Positions past the expected codes must still hold 1. For "4 3" entries 0 and 1
            // become 4 and 3, and entries 2 to 7 stay as they were.
            for (int i = 0; i < 8; ++i)
                EXPECT_EQ(states[size_t(i)].earState, i < codes.size() ? codes[i].toInt() : 1) << i;
        });
}

TEST(ProfileArguments, RadioProfile)
{
    // The list opens with an entry that has no name, shown as "/15/0". Named channels therefore
    // count from 1, and index 0 is left to mean that no channel is chosen.
    QList<ChannelName> names;
    ASSERT_EQ(rcp::readRadioChannels(QStringLiteral("{A} 3 -10{Kanal 1}{B}"), &names), kOk);
    QStringList shown;
    for (const ChannelName& name : names)
        shown << text(name);
    EXPECT_EQ(shown, (QStringList{ "/15/0", "A/15/0", "Kanal 1/3/-10", "B/15/0" }));
    names.clear();
    EXPECT_EQ(rcp::readRadioChannels(QStringLiteral("{A}16{B}"), &names), k401);
    names.clear();
    EXPECT_EQ(rcp::readRadioChannels(QStringLiteral("{A}x{B}"), &names), k402);

    // The command's example: {A}{B}, {B}{A}{X}, "2 1 1", the sum on the right.
    names.clear();
    // The four reads depend on each other in this order: identities are looked up in the names,
    // and the state list needs the side and the entries made from the identities. With the names
    // (none), A, B, identity B gives index 2, A gives 1 and the unknown X gives 0. "2 1 1" then
    // puts the first entry on the right ear.
    std::vector<ChannelState> states;
    int side = 0;
    ASSERT_EQ(rcp::readRadioChannels(QStringLiteral("{A}{B}"), &names), kOk);
    ASSERT_EQ(rcp::readRadioIdentities(QStringLiteral("{B}{A}{X}"), names, &states), kOk);
    ASSERT_EQ(rcp::readSumAssignment(QStringLiteral("1"), &side), kOk);
    ASSERT_EQ(rcp::readStateList(QStringLiteral("2 1 1"), side, &states), kOk);
    EXPECT_EQ(text(states), QStringLiteral("{2,0,2} {1,0,1} {0,0,1} {0,0,1} {0,0,1} {0,0,1} {0,0,1} {0,0,1}"));

    // These rows look up in the names of {A}{B} read above. Short lists are filled up to eight
    // entries, but nine identities yield nine. The lookup is case-sensitive, so "{b}" gets index 0
    // just like an empty or unknown identity, and none of these is an error.
    const struct
    {
        const char* identities;
        QString reply;
        const char* states;
    } rows[] = {
        { "", kOk, "{0,0,1} {0,0,1} {0,0,1} {0,0,1} {0,0,1} {0,0,1} {0,0,1} {0,0,1}" },
        { "{}{B}", kOk, "{0,0,1} {2,0,1} {0,0,1} {0,0,1} {0,0,1} {0,0,1} {0,0,1} {0,0,1}" },
        { "{b}", kOk, "{0,0,1} {0,0,1} {0,0,1} {0,0,1} {0,0,1} {0,0,1} {0,0,1} {0,0,1}" },
        { "{A}{A}{A}{A}{A}{A}{A}{A}{B}",
            kOk, "{1,0,1} {1,0,1} {1,0,1} {1,0,1} {1,0,1} {1,0,1} {1,0,1} {1,0,1} {2,0,1}" },
        { "B}", k402, "" },
        { "{B{C}}", k402, "" },
    };
    forEachRow(
        rows, [](const auto& row) { return std::string("identities ") + row.identities; },
        [&](const auto& row) {
            std::vector<ChannelState> read;
            EXPECT_EQ(rcp::readRadioIdentities(QString::fromUtf8(row.identities), names, &read), row.reply);
            if (row.reply.isEmpty()) {
                EXPECT_EQ(text(read), QString::fromUtf8(row.states));
            }
        });
}

TEST(ProfileArguments, AnnouncementProfile)
{
    // The result starts with an unnamed group holding one unnamed channel. A named group lists
    // itself as entry 0 before its members, and a channel outside braces with a colon, like {C},
    // gets an unnamed group of its own. Numbers before the group's brace belong to the group,
    // numbers inside to the member: "3{G:{A} 2 -5{B}}" gives G/3/0 and B/2/-5. A second colon is
    // accepted, but members next to it are lost.
    const struct
    {
        const char* channels;
        QString reply;
        const char* groups;
    } rows[] = {
        { "{Grp:{A}{B}}{C}", kOk, "/15/0[/15/0] | Grp/15/0[Grp/15/0 A/15/0 B/15/0] | /15/0[C/15/0]" },
        { "3{G:{A} 2 -5{B}}", kOk, "/15/0[/15/0] | G/3/0[G/3/0 A/15/0 B/2/-5]" },
        { " {G:{A}}", kOk, "/15/0[/15/0] | G/15/0[G/15/0 A/15/0]" },
        { "{G:}", kOk, "/15/0[/15/0] | G/15/0[G/15/0]" },
        { "{G:{A}:{B}}", kOk, "/15/0[/15/0] | G/15/0[G/15/0]" },
        { "{G:{A}{B}:x}", kOk, "/15/0[/15/0] | G/15/0[G/15/0 A/15/0]" },
        { "", kOk, "/15/0[/15/0]" },
        { "16{G:{A}}", k401, "" },
        { "x{G:{A}}", k402, "" },
        { "G:{A}}", k402, "" },
        { "{G:{A}16{B}}", k401, "" },
        { "{G:{A}x{B}}", k402, "" },
        { "x{C}", k402, "" },
    };
    forEachRow(
        rows, [](const auto& row) { return std::string("channels ") + row.channels; },
        [](const auto& row) {
            QList<AnnouncementGroup> groups;
            EXPECT_EQ(rcp::readAnnouncementGroups(QString::fromUtf8(row.channels), &groups), row.reply);
            if (row.reply.isEmpty()) {
                EXPECT_EQ(text(groups), QString::fromUtf8(row.groups));
            }
        });

    // The lookup list for the rows below: group 0 is the unnamed one, group 1 is Grp with Grp, A
    // and B at positions 0 to 2, and group 2 holds only C.
    QList<AnnouncementGroup> groups;
    ASSERT_EQ(rcp::readAnnouncementGroups(QStringLiteral("{Grp:{A}{B}}{C}"), &groups), kOk);
    // The first number is the group and the second the position in it, so {B} is {1,2,1} and Grp
    // itself is {1,0,1}. C fills position 0 of group 2, giving {2,0,1}. Lists are filled up to six
    // entries here, not eight as for the radio, and a seventh identity is still kept.
    const struct
    {
        const char* identities;
        QString reply;
        const char* states;
    } identities[] = {
        { "{B}", kOk, "{1,2,1} {0,0,1} {0,0,1} {0,0,1} {0,0,1} {0,0,1}" },
        { "{C}{Grp}{A}{Z}{}", kOk, "{2,0,1} {1,0,1} {1,1,1} {0,0,1} {0,0,1} {0,0,1}" },
        { "{A}{A}{A}{A}{A}{A}{C}", kOk, "{1,1,1} {1,1,1} {1,1,1} {1,1,1} {1,1,1} {1,1,1} {2,0,1}" },
        { "B}", k402, "" },
        { "{B{A}}", k402, "" },
    };
    forEachRow(
        identities, [](const auto& row) { return std::string("identities ") + row.identities; },
        [&](const auto& row) {
            std::vector<ChannelState> states;
            EXPECT_EQ(rcp::readAnnouncementIdentities(QString::fromUtf8(row.identities), groups, &states), row.reply);
            if (row.reply.isEmpty()) {
                EXPECT_EQ(text(states), QString::fromUtf8(row.states));
            }
        });
}
