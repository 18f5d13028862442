// The announcement panel's two button machines, each walked through a table of event scripts on
// rows of "announcement.ui" (built through the staged plug-in): after each script, the state, the
// buttons and the machine's own log lines of the last event. The voice machine's rows include where
// it differs from the voice-radio machine: disabling leaves the buttons, a click while Disabled is
// logged, OverrideI plus R gives OverrideIR, and the override states' own override events write no
// line. The sum machine's rows show the limit of six, the release at five and the uncounted first
// click.
#include "widgets/announcementchannel.h"
#include "widgets/annsumchannelcontext.h"
#include "widgets/annvoicechannelcontext.h"
#include "widgets/colorbutton.h"
#include "widgets/signaltone_p.h"
#include "widgets/sumchannel.h"
#include "widgets/workstationhelpers.h"

#include "AnnouncementFixtures.h"
#include "LogCapture.h"
#include "PanelForms.h"

#include <gtest/gtest.h>

#include <QMap>
#include <QRegularExpression>
#include <QSettings>

#include <functional>
#include <vector>

using namespace AnnouncementFixtures;

namespace {

// One case's rows: a form is loaded anew and its rows are entered in a map under ids counted from
// 1, the map a context is then built on. The buttons are reached through the rows, so a test can
// switch them and read them back without going through the machine.
struct MachineRows
{
    // A constructor cannot hold a fatal gtest assertion, so a form that fails to load just leaves
    // the map empty, and one with too few rows leaves it short. The tests compare the map's size
    // with the count they asked for before they use a row.
    MachineRows(int count)
    {
        form = loadRowsForm();
        if (!form)
            return;
        const QList<AnnouncementChannel*> all = rowsOf(form.get());
        // The list counts from 0 and the ids from 1: the row at index 0 becomes id 1, so the digit
        // in a script word is the id itself.
        for (int i = 0; i < count && i < all.size(); ++i)
            rows.insert(rcid_t(i + 1), all.at(i));
    }
    // The id has to be in the map: for an unknown one value() gives a null pointer, which is
    // dereferenced at once.
    ColorButton* voice(int id) const { return rows.value(rcid_t(id))->getVoiceChannelButton(); }
    ColorButton* sum(int id) const { return rows.value(rcid_t(id))->getSumChannelButton(); }

    // Keeps the widgets alive while the map refers to them by plain pointers. A context declared
    // after its MachineRows is destroyed before it, while the buttons still exist.
    std::unique_ptr<QWidget> form;
    QMap<rcid_t, AnnouncementChannel*> rows;
};

// The machine's own lines of a capture ("<function> <values>", the change line as
// "change from "A" to "B""), in order.
QStringList machineLines(const LogCapture& log, const QString& stateFile, const QString& contextFile)
{
    // The first group takes the source file's name without ".cpp", the second the text after the
    // line number. The number is dropped, so moving code inside the machines changes no
    // expectation. The green escape in front is optional, so a line is matched with or without its
    // colour.
    static const QRegularExpression position(QStringLiteral("^(?:\\x1b\\[1;32m )?ZOL_Workstation (\\S+)\\.cpp:\\d+ (.*)$"));
    QStringList lines;
    for (const QString& message : log.messages(QtDebugMsg)) {
        const QRegularExpressionMatch match = position.match(message);
        if (!match.hasMatch())
            continue;
        // A line of the right shape from another source file is dropped. The state file's lines
        // stay as they are, while the context file's change line is shortened: changeState from
        // "Idle" to "Active" becomes change from "Idle" to "Active", the form used in the tables.
        if (match.captured(1) == stateFile)
            lines << match.captured(2);
        else if (match.captured(1) == contextFile)
            lines << match.captured(2).replace(QStringLiteral("changeState from"), QStringLiteral("change from"));
    }
    return lines;
}

// Runs the words of a script, separated by blanks, through the handler.
void runScript(const char* script, const std::function<void(const QString&)>& run)
{
    // An empty script splits into no words, so with an empty setup the event meets the machine as
    // it was constructed, in Disabled.
    for (const QString& word : QString::fromLatin1(script).split(QLatin1Char(' '), Qt::SkipEmptyParts))
        run(word);
}

// The setup brings a new machine to the starting point and the event is the step under test. The
// remaining fields are what the test compares afterwards, so a row stands alone and does not
// depend on the rows before it.
struct VoiceCase
{
    const char* name;
    // Its log lines, tones and requests are thrown away before the event runs; a wrong step here
    // shows only through the result of the event.
    const char* setup;
    const char* event;
    const char* state;
    const char* buttons; // per row: "on" or "-", then * blinking, x disabled, (a|n|o) colour
    // Compared as a whole and in order. An empty list is an expectation as well: the event must
    // write no line from the two machine files.
    QStringList lines;
    QList<int> requests; // priorities of requestCts
    // Empty means that the hook must not be called, which differs from "None", a call with that
    // name. Moving the channel to another row in Active expects the first, enabling the second.
    const char* tone; // the signal tone set by the event, if any
};

// Words: e enable, d disable, cN click on row N's voice button (toggled first, as the row does),
// pN press and rN release the pedal, gN grant and nN deny for row N, R+N R-N I+N I-N the overrides
// with channel N, P7 the panel's priority set to 7.
const VoiceCase kVoiceCases[] = {
    { "a click while Disabled is logged", "", "c1", "Disabled", "1:on 2:- 3:-", { "onButtonClicked \"Disabled\"" }, {}, "" },
    { "enable", "", "e", "Idle", "1:- 2:- 3:-", { "change from \"Disabled\" to \"Idle\"" }, {}, "None" },
    { "a click in Idle", "e", "c1", "Active", "1:on 2:- 3:-", { "onButtonClicked", "change from \"Idle\" to \"Active\"" }, {}, "None" },
    { "a click on another row moves the channel, no change", "e c1", "c2", "Active", "1:- 2:on 3:-", {}, {}, "" },
    { "a click on the row that is on", "e c1", "c1", "Idle", "1:- 2:- 3:-", { "change from \"Active\" to \"Idle\"" }, {}, "None" },
    { "the pedal in Active asks with the priority of now", "e c2 P7", "p2", "PermissionQuery", "1:-x 2:on* 3:-x",
        { "change from \"Active\" to \"PermissionQuery\"" }, { 7 }, "RTOutgoing" },
    { "a grant", "e c2 p2", "g2", "OnAir", "1:-x 2:on(a) 3:-x", { "change from \"PermissionQuery\" to \"OnAir\"" }, {}, "None" },
    { "a denial", "e c2 p2", "n2", "PermissionDenied", "1:-x 2:on(n) 3:-x",
        { "change from \"PermissionQuery\" to \"PermissionDenied\"" }, {}, "Busy" },
    { "the release while asking", "e c2 p2", "r2", "Active", "1:- 2:on 3:-",
        { "change from \"PermissionQuery\" to \"Active\"" }, {}, "None" },
    { "the release on air", "e c2 p2 g2", "r2", "Active", "1:- 2:on 3:-", { "change from \"OnAir\" to \"Active\"" }, {}, "None" },
    { "the release when denied", "e c2 p2 n2", "r2", "Active", "1:- 2:on 3:-",
        { "change from \"PermissionDenied\" to \"Active\"" }, {}, "None" },
    { "a click on air ends sending", "e c2 p2 g2", "c2", "Idle", "1:- 2:- 3:-", { "change from \"OnAir\" to \"Idle\"" }, {}, "None" },
    { "a second grant on air", "e c2 p2 g2", "g2", "OnAir", "1:-x 2:on(a) 3:-x", { "onPermission true" }, {}, "" },
    { "a denial on air", "e c2 p2 g2", "n2", "PermissionDenied", "1:-x 2:on(n) 3:-x",
        { "onPermission false", "change from \"OnAir\" to \"PermissionDenied\"" }, {}, "Busy" },
    { "a grant when denied", "e c2 p2 n2", "g2", "PermissionDenied", "1:-x 2:on(n) 3:-x", {}, {}, "" },
    { "the pedal in Idle", "e", "p1", "Idle", "1:- 2:- 3:-", {}, {}, "" },
    { "the pedal while Disabled", "", "p1", "Disabled", "1:- 2:- 3:-", {}, {}, "" },
    { "the release in Idle", "e", "r1", "Idle", "1:- 2:- 3:-", {}, {}, "" },
    { "the release in Active", "e c1", "r1", "Active", "1:on 2:- 3:-", {}, {}, "" },
    { "override R on air", "e c2 p2 g2", "R+2", "OverrideR", "1:- 2:-(o) 3:-",
        { "onOverrideR true 2", "change from \"OnAir\" to \"OverrideR\"" }, {}, "" },
    { "the end of override R", "e c2 p2 g2 R+2", "R-2", "Active", "1:- 2:on 3:-", { "change from \"OverrideR\" to \"Active\"" }, {}, "None" },
    { "override I while asking", "e c1 p1", "I+1", "OverrideI", "1:-(o) 2:- 3:-",
        { "onOverrideI true 1", "change from \"PermissionQuery\" to \"OverrideI\"" }, {}, "" },
    { "an override without a voice channel touches no button", "e", "R+0", "OverrideR", "1:- 2:- 3:-",
        { "onOverrideR true 0", "change from \"Idle\" to \"OverrideR\"" }, {}, "" },
    { "its end without a voice channel", "e R+0", "R-0", "Idle", "1:- 2:- 3:-", { "change from \"OverrideR\" to \"Idle\"" }, {}, "None" },
    { "OverrideI plus R", "e c1 I+1", "R+1", "OverrideIR", "1:-(o) 2:- 3:-", { "change from \"OverrideI\" to \"OverrideIR\"" }, {}, "" },
    { "OverrideR plus I", "e c1 R+1", "I+1", "OverrideIR", "1:-(o) 2:- 3:-", { "change from \"OverrideR\" to \"OverrideIR\"" }, {}, "" },
    { "OverrideIR, R ends", "e c1 R+1 I+1", "R-1", "OverrideI", "1:-(o) 2:- 3:-", { "change from \"OverrideIR\" to \"OverrideI\"" }, {}, "" },
    { "then I ends: the channel is back", "e c1 R+1 I+1 R-1", "I-1", "Active", "1:on 2:- 3:-",
        { "change from \"OverrideI\" to \"Active\"" }, {}, "None" },
    { "OverrideIR, I ends", "e c1 R+1 I+1", "I-1", "OverrideR", "1:-(o) 2:- 3:-", { "change from \"OverrideIR\" to \"OverrideR\"" }, {}, "" },
    { "then R ends: the channel is back", "e c1 R+1 I+1 I-1", "R-1", "Active", "1:on 2:- 3:-",
        { "change from \"OverrideR\" to \"Active\"" }, {}, "None" },
    { "override R again in OverrideR: no line", "e c1 R+1", "R+1", "OverrideR", "1:-(o) 2:- 3:-", {}, {}, "" },
    { "the end of R in OverrideI: no line", "e c1 I+1", "R-1", "OverrideI", "1:-(o) 2:- 3:-", {}, {}, "" },
    { "I again in OverrideIR: no line", "e c1 R+1 I+1", "I+1", "OverrideIR", "1:-(o) 2:- 3:-", {}, {}, "" },
    { "an override's end in Active is logged", "e c1", "R-1", "Active", "1:on 2:- 3:-", { "onOverrideR false 1" }, {}, "" },
    { "an override while Disabled: nothing, no line", "", "R+1", "Disabled", "1:- 2:- 3:-", {}, {}, "" },
    { "a click ends an override", "e c1 R+1", "c2", "Active", "1:- 2:on 3:-",
        { "onButtonClicked", "change from \"OverrideR\" to \"Active\"" }, {}, "None" },
    { "the pedal in an override", "e c1 R+1", "p1", "OverrideR", "1:-(o) 2:- 3:-", {}, {}, "" },
    { "disabling leaves the buttons", "e c2 p2", "d", "Disabled", "1:-x 2:on* 3:-x",
        { "change from \"PermissionQuery\" to \"Disabled\"" }, {}, "None" },
    { "disabling on air leaves the colour", "e c2 p2 g2", "d", "Disabled", "1:-x 2:on(a) 3:-x",
        { "change from \"OnAir\" to \"Disabled\"" }, {}, "None" },
    { "enabling from any state", "e c2 p2 g2", "e", "Idle", "1:-x 2:on(a) 3:-x", { "change from \"OnAir\" to \"Idle\"" }, {}, "None" },
};

// Writes the rows in the notation of the buttons column, for example "1:-x 2:on* 3:-x" for row 2
// on and blinking between two disabled rows. The ids are counted up from 1 to the map's size, so
// they must have no gaps.
QString describeVoice(const MachineRows& rows)
{
    QStringList parts;
    for (int id = 1; id <= rows.rows.size(); ++id) {
        ColorButton* button = rows.voice(id);
        QString part = QStringLiteral("%1:%2").arg(id).arg(button->isChecked() ? "on" : "-");
        // The marks are added in a fixed order, blinking, disabled, colour, and the result is
        // compared as text, so an expectation has to name them in that order.
        if (button->isBlinking())
            part += QLatin1Char('*');
        if (!button->isEnabled())
            part += QLatin1Char('x');
        // A style sheet with none of the three known colours is written out in full, so that an
        // unexpected colour fails the comparison and shows its value in the message.
        const QString sheet = button->styleSheet();
        if (sheet.contains(QStringLiteral("#00ff00")))
            part += QStringLiteral("(a)");
        else if (sheet.contains(QStringLiteral("#ff0000")))
            part += QStringLiteral("(n)");
        else if (sheet.contains(QStringLiteral("#0000ff")))
            part += QStringLiteral("(o)");
        else if (!sheet.isEmpty())
            part += QStringLiteral("(") + sheet + QStringLiteral(")");
        parts << part;
    }
    return parts.join(QLatin1Char(' '));
}

// Like a voice case, but without requests and tones. The reasons for a disabled button cannot be
// read from the outside, so the rows show them through what happens at the next release.
struct SumCase
{
    const char* name;
    const char* setup;
    const char* event;
    const char* state;
    // An x hides whether the button is on. Row 8 starts as 0 although it has no selection; it
    // turns to x when six are on, and with five on it stays x while row 7 goes back to 0.
    const char* buttons; // rows 1 to 8: 1 on, 0 off, x disabled
    // The number after onButtonClicked is the count of buttons on after the click. With five on,
    // S8 alone leaves row 8 at x; s5 then brings the count to 4 and releases it, which gives
    // "11110000".
    QStringList lines;
};

// Words: e enable, d disable, sN click on row N's sum button (toggled first), oN row N's sum button
// switched on without a click (as a profile does), S8 row 8 given a selection. Rows 1 to 7 have a
// selection, row 8 none.
const SumCase kSumCases[] = {
    { "a click while Disabled", "", "s1", "Disabled", "10000000", {} },
    { "the first click after enabling is not counted", "o1 o2 o3 o4 o5 o6 e", "s7", "Active", "11111110",
        { "change from \"Idle\" to \"Active\"" } },
    { "six on by clicks: the rest disabled", "e s1 s2 s3 s4 s5", "s6", "Active", "111111xx", { "onButtonClicked 6" } },
    { "five again: released where a row has a selection", "e s1 s2 s3 s4 s5 s6", "s6", "Active", "1111100x",
        { "onButtonClicked 5" } },
    { "a selection afterwards keeps the reason", "e s1 s2 s3 s4 s5 s6 s6", "S8", "Active", "1111100x", {} },
    { "until the next release", "e s1 s2 s3 s4 s5 s6 s6 S8", "s5", "Active", "11110000", { "onButtonClicked 4" } },
    { "the last one off", "e s1", "s1", "Idle", "00000000", { "onButtonClicked 0", "change from \"Active\" to \"Idle\"" } },
    { "disabling touches no button", "e s1 s2 s3 s4 s5 s6", "d", "Disabled", "111111xx",
        { "change from \"Active\" to \"Disabled\"" } },
    { "enabling touches no button", "e s1 s2 s3 s4 s5 s6 d", "e", "Idle", "111111xx",
        { "change from \"Disabled\" to \"Idle\"" } },
};

// One character per row, the disabled test first, so a disabled button gives x whether it is
// checked or not.
QString describeSums(const MachineRows& rows)
{
    QString text;
    for (int id = 1; id <= rows.rows.size(); ++id) {
        ColorButton* button = rows.sum(id);
        text += !button->isEnabled() ? QLatin1Char('x') : button->isChecked() ? QLatin1Char('1') : QLatin1Char('0');
    }
    return text;
}

} // namespace

// Every row of the voice table from a new machine on three rows; the signal tones as the Mixer
// would get them, with the factor read from the settings at every tone.
TEST(AnnouncementVoiceMachine, Table)
{
    // Declared first and therefore destroyed last, after the forms and contexts of the test.
    const auto installation = PanelForms::installation();
    // The side belongs to a shared instance and outlasts a case, so both tests set it for
    // themselves before they build a row.
    SumChannel::getInstance()->side = 2;
    QStringList tones;
    // Records name and factor as one text, such as "RTOutgoing 0.25"; a factor of 1.0 is written
    // as "1". The lambda refers to the local list, so the calls of all contexts in this test end
    // up in the same place.
    setSignalToneHook([&tones](const QString& name, double factor) {
        tones << QStringLiteral("%1 %2").arg(name).arg(factor);
    });

    for (const VoiceCase& c : kVoiceCases) {
        SCOPED_TRACE(c.name);
        MachineRows rows(3);
        ASSERT_EQ(rows.rows.size(), 3);
        // The context is given this variable and has to read it at the time of the request. In the
        // row with P7 it changes from 1 to 7 after construction, and the request must carry 7; a
        // copy taken by the constructor would give 1.
        char priority = 1;
        // Declared before the context because the connected lambda writes to it for as long as the
        // context exists.
        QList<int> requests;
        // A pointer, so that the context can be built inside the block that captures its
        // construction and still live on after that block.
        std::unique_ptr<ann_voice::Context> context;
        {
            LogCapture construction;
            context = std::make_unique<ann_voice::Context>(rows.rows, priority, nullptr);
            EXPECT_EQ(machineLines(construction, "annvoicechannelstate", "annvoicechannelcontext"), QStringList())
                << "the first change writes no line";
        }
        EXPECT_EQ(context->getStateName(), QStringLiteral("Disabled"));
        // Entering the first state already calls the hook, with the name None. The list has to be
        // empty before that, which the clear at the end of the previous case provides.
        EXPECT_EQ(tones, QStringList({ "None 1" })) << "Disabled is entered with no tone";
        QObject::connect(context.get(), &ann_voice::Context::requestCts, [&](char prio) { requests << int(prio); });
        // Turns one word into one call on the context, or into a change of the priority. Upper and
        // lower case differ: P7 sets the priority and p2 presses the pedal, R+2 starts an override
        // and r2 releases the pedal.
        const auto run = [&](const QString& word) {
            const QChar kind = word.at(0);
            // Takes the last character alone, so ids have one digit: "R+2" gives 2. The words e
            // and d have no digit and give 0.
            const int id = word.right(1).toInt();
            // Ids outside 1 to 3 give no button, so R+0 and P7 pass without touching a row. The
            // words for clicks, pedal and permission need an id from 1 to 3.
            ColorButton* button = id >= 1 && id <= 3 ? rows.voice(id) : nullptr;
            if (word == QLatin1String("e") || word == QLatin1String("d")) {
                context->setEnabled(word == QLatin1String("e"));
            } else if (word.startsWith(QLatin1Char('P'))) {
                priority = char(word.mid(1).toInt());
            } else if (word.startsWith(QLatin1Char('R')) || word.startsWith(QLatin1Char('I'))) {
                const bool on = word.at(1) == QLatin1Char('+');
                if (kind == QLatin1Char('R'))
                    context->onOverrideR(unsigned(id), on);
                else
                    context->onOverrideI(unsigned(id), on);
            } else if (kind == QLatin1Char('c')) {
                // setChecked() emits no clicked signal, so the handler is called by hand. It gets
                // the button already in its new state: after "e c1" a second c1 arrives with the
                // button off, and the machine goes back to Idle.
                button->setChecked(!button->isChecked());
                context->onButtonClicked(button);
            } else if (kind == QLatin1Char('p')) {
                context->onPedalSwitchPressed(button);
            } else if (kind == QLatin1Char('r')) {
                context->onPedalSwitchReleased(button);
            } else if (kind == QLatin1Char('g') || kind == QLatin1Char('n')) {
                context->onPermission(button, kind == QLatin1Char('g'));
            } else {
                // A misspelt word fails the case instead of passing as an event without effect.
                ADD_FAILURE() << "unknown word " << qPrintable(word);
            }
        };
        runScript(c.setup, run);
        // From here on the results belong to the event alone. For the setup "e c2 p2" this drops
        // the request and the tones None, None and RTOutgoing, so that a following g2 is judged by
        // its own None.
        requests.clear();
        tones.clear();
        LogCapture log;
        runScript(c.event, run);
        EXPECT_EQ(context->getStateName(), QString::fromLatin1(c.state));
        // The first character decides: an empty name expects an empty list, another name expects
        // exactly one call, with the factor 1.
        EXPECT_EQ(tones, *c.tone ? QStringList({ QString::fromLatin1(c.tone) + QStringLiteral(" 1") }) : QStringList());
        EXPECT_EQ(describeVoice(rows), QString::fromLatin1(c.buttons));
        EXPECT_EQ(machineLines(log, "annvoicechannelstate", "annvoicechannelcontext"), c.lines);
        EXPECT_EQ(requests, c.requests);
        // machineLines() accepts a change line with or without colour, so the green escape is
        // checked here on the raw messages.
        for (const QString& message : log.messages(QtDebugMsg)) {
            if (message.contains(QStringLiteral("changeState from"))) {
                EXPECT_TRUE(message.startsWith(QStringLiteral("\x1b[1;32m"))) << qPrintable(message);
            }
        }
        // The next context calls the hook while it is being built and expects to find its own tone
        // alone.
        tones.clear();
    }

    // The factor is read again at every tone.
    MachineRows rows(3);
    // The list is empty again at this point, so it collects this context's four calls from the
    // start.
    char priority = 1;
    ann_voice::Context context(rows.rows, priority, nullptr);
    // Written after construction: the first tone still has the factor 1, enabling gives 0.5, and
    // the click and the pedal after the next change give 0.25 both times.
    getSettings()->setValue(QStringLiteral("ZOL_Mixer/signalToneFactor"), QStringLiteral("0.5"));
    context.setEnabled(true);
    getSettings()->setValue(QStringLiteral("ZOL_Mixer/signalToneFactor"), QStringLiteral("0.25"));
    rows.voice(1)->setChecked(true);
    context.onButtonClicked(rows.voice(1));
    context.onPedalSwitchPressed(rows.voice(1));
    EXPECT_EQ(tones, QStringList({ "None 1", "None 0.5", "None 0.25", "RTOutgoing 0.25" }));
    // Takes the lambda out of use, since the list it refers to ends with this test.
    setSignalToneHook(SignalToneHook());
}

// Every row of the sum table from a new machine on eight rows.
TEST(AnnouncementSumMachine, Table)
{
    const auto installation = PanelForms::installation();
    SumChannel::getInstance()->side = 2;
    for (const SumCase& c : kSumCases) {
        SCOPED_TRACE(c.name);
        // Eight rows leave two beyond the limit of six: row 7 with a selection and row 8 without,
        // so one case shows both outcomes of a release.
        MachineRows rows(8);
        ASSERT_EQ(rows.rows.size(), 8);
        // Done before the context is built and before a button is switched on; row 8 is left out
        // on purpose of the S8 word.
        for (int id = 1; id <= 7; ++id)
            rows.rows.value(rcid_t(id))->setProfile(groups(), state(2, 0, 1));
        ann_sum::Context context(rows.rows, nullptr);
        EXPECT_EQ(context.getStateName(), QStringLiteral("Disabled"));
        const auto run = [&](const QString& word) {
            const int id = word.mid(1).toInt();
            if (word == QLatin1String("e") || word == QLatin1String("d")) {
                context.setEnabled(word == QLatin1String("e"));
            } else if (word.startsWith(QLatin1Char('s'))) {
                // The handler gets no button, so the machine has to find the number of buttons
                // that are on from the rows. The toggle must therefore come before the call.
                rows.sum(id)->setChecked(!rows.sum(id)->isChecked());
                context.onButtonClicked();
            } else if (word.startsWith(QLatin1Char('o'))) {
                // The machine is not told, so buttons can be on that it has not counted. With o1
                // to o6, enabling and s7, seven are on and none is disabled.
                rows.sum(id)->setChecked(true);
            } else if (word.startsWith(QLatin1Char('S'))) {
                rows.rows.value(rcid_t(id))->setProfile(groups(), state(4, 0, 1));
            } else {
                ADD_FAILURE() << "unknown word " << qPrintable(word);
            }
        };
        runScript(c.setup, run);
        LogCapture log;
        runScript(c.event, run);
        EXPECT_EQ(context.getStateName(), QString::fromLatin1(c.state));
        EXPECT_EQ(describeSums(rows), QString::fromLatin1(c.buttons));
        EXPECT_EQ(machineLines(log, "annsumchannelstate", "annsumchannelcontext"), c.lines);
        // Called after the log has been compared, so only the state is judged here. The table ends
        // in Disabled, Idle and Active, which covers the override in each of these.
        context.onOverride(true);
        EXPECT_EQ(context.getStateName(), QString::fromLatin1(c.state)) << "nothing acts on an override";
    }
}
