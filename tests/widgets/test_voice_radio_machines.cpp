// The voice-radio panel's two state machines as tables: from a state reached by a path of events,
// one event gives the next state, every row's button (checked, enabled, blinking, colour), the
// speech request with its priority, the rows' stopSending and mute, the signal tones and the one
// logged change of state. Rows are real RadioChannel rows on the staged forms, without servers;
// the tones are seen through the signal-tone hook, so no Mixer is made.
#include "widgets/colorbutton.h"
#include "widgets/radiochannel.h"
#include "widgets/signaltone_p.h"
#include "widgets/sumchannel.h"
#include "widgets/vrsumchannelcontext.h"
#include "widgets/vrsumchannelstate_p.h"
#include "widgets/vrvoicechannelcontext.h"
#include "widgets/workstationhelpers.h"

#include "LogCapture.h"
#include "PanelForms.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSettings>

#include <memory>
#include <vector>

namespace {

// "CEBo": checked, enabled, blinking, colour (n normal, a airtime, d denied, o override); a dash
// for a flag that is off.
QString look(const ColorButton* button)
{
    const QString sheet = button->styleSheet();
    QChar colour = QLatin1Char('?');
    if (sheet.isEmpty())
        colour = QLatin1Char('n');
    else if (sheet.contains(QLatin1String("#00ff00")))
        colour = QLatin1Char('a');
    else if (sheet.contains(QLatin1String("#ff0000")))
        colour = QLatin1Char('d');
    else if (sheet.contains(QLatin1String("#0000ff")))
        colour = QLatin1Char('o');
    return QString(button->isChecked() ? QLatin1Char('C') : QLatin1Char('-'))
        + (button->isEnabled() ? QLatin1Char('E') : QLatin1Char('-'))
        + (button->isBlinking() ? QLatin1Char('B') : QLatin1Char('-')) + colour;
}

// Three rows on channels 1, 2 and 3 (so their buttons are enabled), the sum on the right ear: the
// left button is the voice button.
class Rows
{
public:
    Rows()
    {
        PanelForms::stage();
        m_installation = PanelForms::installation();
        SumChannel::getInstance()->side = 2;
        const QList<ChannelName> names = { ChannelName(), { "ch1" }, { "ch2" }, { "ch3" } };
        for (rcid_t id = 1; id <= 3; ++id) {
            auto* row = new RadioChannel;
            row->setId(id);
            ChannelState state;
            state.selectedIndex = int(id);
            row->setProfile(names, state);
            map.insert(id, row);
        }
        setSignalToneHook([this](const QString& name, double factor) {
            tones << name;
            factors.push_back(factor);
        });
    }
    ~Rows()
    {
        setSignalToneHook({});
        qDeleteAll(map);
    }

    ColorButton* voice(rcid_t id) const { return map.value(id)->getVoiceChannelButton(); }
    ColorButton* sum(rcid_t id) const { return map.value(id)->getSumChannelButton(); }
    QString voiceLooks() const { return looks(&Rows::voice); }
    QString sumLooks() const { return looks(&Rows::sum); }

    QMap<rcid_t, RadioChannel*> map;
    QStringList tones;
    std::vector<double> factors;

private:
    QString looks(ColorButton* (Rows::*which)(rcid_t) const) const
    {
        QStringList all;
        for (rcid_t id = 1; id <= 3; ++id)
            all << look((this->*which)(id));
        return all.join(QLatin1Char(' '));
    }

    std::unique_ptr<TestInstallation> m_installation;
};

// What the rows were told, read from their log lines: "stop <id>" and "mute <id> true|false".
QStringList rowCalls(const LogCapture& log)
{
    static const QRegularExpression stop(QStringLiteral(" stopSending (\\d+)$"));
    static const QRegularExpression mute(QStringLiteral(" mute (\\d+) (true|false)$"));
    QStringList calls;
    for (const QString& line : log.messages(QtDebugMsg)) {
        QRegularExpressionMatch m = stop.match(line);
        if (m.hasMatch())
            calls << QStringLiteral("stop ") + m.captured(1);
        m = mute.match(line);
        if (m.hasMatch())
            calls << QStringLiteral("mute %1 %2").arg(m.captured(1), m.captured(2));
    }
    return calls;
}

// The logged changes of state as "From>To", after checking each line's whole form.
QStringList changes(const LogCapture& log, const char* file)
{
    const QRegularExpression line(QStringLiteral("^\033\\[1;32m ZOL_Workstation %1:\\d+ changeState from \"(\\w+)\" to \"(\\w+)\"$")
                                      .arg(QLatin1String(file)));
    QStringList found;
    for (const QString& text : log.messages(QtDebugMsg)) {
        if (!text.contains(QLatin1String("changeState")))
            continue;
        const QRegularExpressionMatch m = line.match(text);
        EXPECT_TRUE(m.hasMatch()) << qPrintable(text);
        found << m.captured(1) + QLatin1Char('>') + m.captured(2);
    }
    return found;
}

// -- The voice-button machine

struct Voice
{
    Voice()
        : context(rows.map, priority, nullptr)
    {
        QObject::connect(&context, &vr_voice::Context::requestCts, [this](char prio) { requests << int(prio); });
    }

    // Events: "en", "dis", "c<n>" (a click on row n's voice button), "press", "release", "grant",
    // "deny" (for row 1, the panel's current voice channel), "A+", "A-", "I+", "I-" (overrides with
    // channel 1), "A0+", "A0-", "I0+", "I0-" (with no current voice channel).
    void apply(const QString& event)
    {
        if (event == QLatin1String("en") || event == QLatin1String("dis")) {
            context.setEnabled(event == QLatin1String("en"));
        } else if (event.startsWith(QLatin1Char('c'))) {
            ColorButton* button = rows.voice(event.mid(1).toUInt());
            button->click();
            context.onButtonClicked(button);
        } else if (event == QLatin1String("press")) {
            context.onPedalSwitchPressed(rows.voice(1));
        } else if (event == QLatin1String("release")) {
            context.onPedalSwitchReleased(rows.voice(1));
        } else if (event == QLatin1String("grant") || event == QLatin1String("deny")) {
            context.onPermission(rows.voice(1), event == QLatin1String("grant"));
        } else {
            const unsigned channel = event.contains(QLatin1Char('0')) ? 0 : 1;
            const bool on = event.endsWith(QLatin1Char('+'));
            if (event.startsWith(QLatin1Char('A')))
                context.onOverrideA(channel, on);
            else
                context.onOverrideI(channel, on);
        }
    }

    Rows rows;
    char priority = 3;
    vr_voice::Context context;
    QList<int> requests;
};

struct VoiceCase
{
    const char* path; // events from a new machine, blank-separated
    const char* event;
    const char* state;
    const char* buttons; // rows 1 2 3
    QList<int> requests;
    QStringList rowCalls;
    QStringList tones;
    QStringList changes;
};

const QStringList kStops = { "stop 1", "stop 2", "stop 3" };
const char* const kActive = "en c1";
const char* const kQuery = "en c1 press";
const char* const kOnAir = "en c1 press grant";
const char* const kDenied = "en c1 press deny";

const VoiceCase kVoiceCases[] = {
    { "", "press", "Disabled", "-E-n -E-n -E-n", {}, {}, {}, {} },
    { "", "A+", "Disabled", "-E-n -E-n -E-n", {}, {}, {}, {} },
    { "", "grant", "Disabled", "-E-n -E-n -E-n", {}, {}, {}, {} },
    { "", "en", "Idle", "-E-n -E-n -E-n", {}, {}, { "None" }, { "Disabled>Idle" } },
    { "en", "c1", "Active", "CE-n -E-n -E-n", {}, {}, { "None" }, { "Idle>Active" } },
    { "en", "press", "Idle", "-E-n -E-n -E-n", {}, {}, {}, {} },
    { "en", "release", "Idle", "-E-n -E-n -E-n", {}, {}, {}, {} },
    { "en", "A+", "OverrideA", "-E-o -E-n -E-n", {}, kStops, {}, { "Idle>OverrideA" } },
    { "en", "A-", "Idle", "-E-n -E-n -E-n", {}, {}, {}, {} },
    { "en", "I+", "OverrideI", "-E-o -E-n -E-n", {}, kStops, {}, { "Idle>OverrideI" } },
    // another row's click moves the voice channel: no change of state, so no line
    { kActive, "c2", "Active", "-E-n CE-n -E-n", {}, {}, {}, {} },
    { kActive, "c1", "Idle", "-E-n -E-n -E-n", {}, {}, { "None" }, { "Active>Idle" } },
    { kActive, "press", "PermissionQuery", "CEBn ---n ---n", { 3 }, {}, { "RTOutgoing" }, { "Active>PermissionQuery" } },
    { kActive, "release", "Active", "CE-n -E-n -E-n", {}, {}, {}, {} },
    { kActive, "grant", "Active", "CE-n -E-n -E-n", {}, {}, {}, {} },
    { kActive, "A+", "OverrideA", "-E-o -E-n -E-n", {}, kStops, {}, { "Active>OverrideA" } },
    { kActive, "I+", "OverrideI", "-E-o -E-n -E-n", {}, kStops, {}, { "Active>OverrideI" } },
    { kActive, "I-", "Active", "CE-n -E-n -E-n", {}, {}, {}, {} },
    { kQuery, "grant", "OnAir", "CE-a ---n ---n", {}, { "mute 1 true" }, { "None" }, { "PermissionQuery>OnAir" } },
    { kQuery, "deny", "PermissionDenied", "CE-d ---n ---n", {}, {}, { "Busy" }, { "PermissionQuery>PermissionDenied" } },
    { kQuery, "release", "Active", "CE-n -E-n -E-n", {}, kStops, { "None" }, { "PermissionQuery>Active" } },
    { kQuery, "c1", "Idle", "-E-n -E-n -E-n", {}, kStops, { "None" }, { "PermissionQuery>Idle" } },
    { kQuery, "press", "PermissionQuery", "CEBn ---n ---n", {}, {}, {}, {} },
    // the outgoing tone stays through an override
    { kQuery, "A+", "OverrideA", "-E-o -E-n -E-n", {}, kStops, {}, { "PermissionQuery>OverrideA" } },
    { kOnAir, "grant", "OnAir", "CE-a ---n ---n", {}, {}, {}, {} },
    { kOnAir, "deny", "PermissionDenied", "CE-d ---n ---n", {}, { "mute 1 false" }, { "Busy" }, { "OnAir>PermissionDenied" } },
    { kOnAir, "release", "Active", "CE-n -E-n -E-n", {}, kStops, { "None" }, { "OnAir>Active" } },
    { kOnAir, "c1", "Idle", "-E-n -E-n -E-n", {}, kStops, { "None" }, { "OnAir>Idle" } },
    { kOnAir, "A+", "OverrideA", "-E-o -E-n -E-n", {}, kStops, {}, { "OnAir>OverrideA" } },
    { kOnAir, "dis", "Disabled", "-E-n -E-n -E-n", {}, {}, { "None" }, { "OnAir>Disabled" } },
    { kDenied, "grant", "PermissionDenied", "CE-d ---n ---n", {}, {}, {}, {} },
    { kDenied, "release", "Active", "CE-n -E-n -E-n", {}, kStops, { "None" }, { "PermissionDenied>Active" } },
    // the busy tone stays through an override
    { kDenied, "I+", "OverrideI", "-E-o -E-n -E-n", {}, kStops, {}, { "PermissionDenied>OverrideI" } },
    { "en c1 A+", "A-", "Active", "CE-n -E-n -E-n", {}, {}, { "None" }, { "OverrideA>Active" } },
    { "en c1 A+", "I+", "OverrideAI", "-E-o -E-n -E-n", {}, kStops, {}, { "OverrideA>OverrideAI" } },
    { "en c1 A+", "I-", "OverrideA", "-E-o -E-n -E-n", {}, {}, {}, {} },
    { "en c1 A+", "A+", "OverrideA", "-E-o -E-n -E-n", {}, {}, {}, {} },
    { "en c1 A+", "press", "OverrideA", "-E-o -E-n -E-n", {}, {}, {}, {} },
    { "en c1 A+", "grant", "OverrideA", "-E-o -E-n -E-n", {}, {}, {}, {} },
    { "en c1 A+", "c2", "Active", "-E-n CE-n -E-n", {}, {}, { "None" }, { "OverrideA>Active" } },
    { "en c1 A+", "dis", "Disabled", "-E-n -E-n -E-n", {}, {}, { "None" }, { "OverrideA>Disabled" } },
    { "en c1 I+", "I-", "Active", "CE-n -E-n -E-n", {}, {}, { "None" }, { "OverrideI>Active" } },
    { "en c1 I+", "A+", "OverrideA", "-E-o -E-n -E-n", {}, kStops, {}, { "OverrideI>OverrideA" } },
    { "en c1 I+", "A-", "OverrideI", "-E-o -E-n -E-n", {}, {}, {}, {} },
    { "en c1 A+ I+", "A-", "OverrideI", "-E-o -E-n -E-n", {}, kStops, {}, { "OverrideAI>OverrideI" } },
    { "en c1 A+ I+", "I-", "OverrideA", "-E-o -E-n -E-n", {}, kStops, {}, { "OverrideAI>OverrideA" } },
    { "en c1 A+ I+", "A+", "OverrideA", "-E-o -E-n -E-n", {}, kStops, {}, { "OverrideAI>OverrideA" } },
    { "en c1 A+ I+", "I+", "OverrideAI", "-E-o -E-n -E-n", {}, {}, {}, {} },
    { "en c1 A+ I+", "c1", "Active", "CE-n -E-n -E-n", {}, {}, { "None" }, { "OverrideAI>Active" } },
    // the override sequences: announcement, intercom, announcement ends, intercom ends
    { "en c1 A+ I+ A-", "I-", "Active", "CE-n -E-n -E-n", {}, {}, { "None" }, { "OverrideI>Active" } },
    // intercom, announcement (takes over), intercom ends (nothing), announcement ends
    { "en c1 I+ A+ I-", "A-", "Active", "CE-n -E-n -E-n", {}, {}, { "None" }, { "OverrideA>Active" } },
    // an override whose end finds no current voice channel ends in Idle
    { "en A0+", "A0-", "Idle", "-E-n -E-n -E-n", {}, {}, { "None" }, { "OverrideA>Idle" } },
};

TEST(VoiceRadioMachines, VoiceButtonTable)
{
    int index = 0;
    for (const VoiceCase& c : kVoiceCases) {
        SCOPED_TRACE(QStringLiteral("row %1: \"%2\" then %3").arg(index++).arg(c.path, c.event).toStdString());
        Voice voice;
        for (const QString& event : QString::fromLatin1(c.path).split(QLatin1Char(' '), Qt::SkipEmptyParts))
            voice.apply(event);
        voice.requests.clear();
        voice.rows.tones.clear();
        LogCapture log;
        voice.apply(QString::fromLatin1(c.event));
        EXPECT_EQ(voice.context.getStateName(), QString::fromLatin1(c.state));
        EXPECT_EQ(voice.rows.voiceLooks(), QString::fromLatin1(c.buttons));
        EXPECT_EQ(voice.requests, c.requests);
        EXPECT_EQ(rowCalls(log), c.rowCalls);
        EXPECT_EQ(voice.rows.tones, c.tones);
        EXPECT_EQ(changes(log, "vrvoicechannelcontext.cpp"), c.changes);
    }
}

// The first change (in the constructor) enters Disabled with the tone "None" and logs nothing; the
// request carries the priority of the moment; the tone factor is read at every entry.
TEST(VoiceRadioMachines, VoiceConstructionPriorityAndToneFactor)
{
    Rows rows;
    char priority = 1;
    LogCapture log;
    vr_voice::Context context(rows.map, priority, nullptr);
    EXPECT_EQ(context.getStateName(), QStringLiteral("Disabled"));
    EXPECT_EQ(rows.tones, QStringList({ "None" }));
    EXPECT_TRUE(changes(log, "vrvoicechannelcontext.cpp").isEmpty());
    QList<int> requests;
    QObject::connect(&context, &vr_voice::Context::requestCts, [&](char prio) { requests << int(prio); });
    context.setEnabled(true);
    rows.voice(2)->click();
    context.onButtonClicked(rows.voice(2));
    getSettings()->setValue(QStringLiteral("ZOL_Mixer/signalToneFactor"), QStringLiteral("0.25"));
    priority = 5;
    context.onPedalSwitchPressed(rows.voice(2));
    EXPECT_EQ(requests, QList<int>({ 5 }));
    getSettings()->setValue(QStringLiteral("ZOL_Mixer/signalToneFactor"), QStringLiteral("0.5"));
    context.onPermission(rows.voice(2), false);
    EXPECT_EQ(rows.tones, QStringList({ "None", "None", "None", "RTOutgoing", "Busy" }));
    EXPECT_EQ(rows.factors, std::vector<double>({ 1.0, 1.0, 1.0, 0.25, 0.5 }));
    getSettings()->remove(QStringLiteral("ZOL_Mixer/signalToneFactor"));
}

// -- The sum-button machine

struct Sum
{
    Sum()
        : context(rows.map, nullptr)
    {
        vr_sum::State::idList_.clear();
    }
    ~Sum() { vr_sum::State::idList_.clear(); }

    // Events: "en", "dis", "s<n>" (a click on row n's sum button), "A+", "A-", "V+", "V-".
    void apply(const QString& event)
    {
        if (event == QLatin1String("en") || event == QLatin1String("dis")) {
            context.setEnabled(event == QLatin1String("en"));
        } else if (event.startsWith(QLatin1Char('s'))) {
            rows.sum(event.mid(1).toUInt())->click();
            context.onButtonClicked();
        } else if (event.startsWith(QLatin1Char('A'))) {
            context.onOverrideA(event.endsWith(QLatin1Char('+')));
        } else {
            context.onOverrideV(event.endsWith(QLatin1Char('+')));
        }
    }

    Rows rows;
    vr_sum::Context context;
};

struct SumCase
{
    const char* path;
    const char* event;
    const char* state;
    const char* buttons;
    std::vector<unsigned int> ids; // idList_ after the event
    QStringList changes;
};

const SumCase kSumCases[] = {
    { "", "A+", "Disabled", "-E-n -E-n -E-n", {}, {} },
    { "", "V+", "Disabled", "-E-n -E-n -E-n", {}, {} },
    { "", "en", "Idle", "-E-n -E-n -E-n", {}, { "Disabled>Idle" } },
    { "en", "s1", "Active", "CE-n -E-n -E-n", {}, { "Idle>Active" } },
    // an override while no sum button is on: its end still leads to Active
    { "en", "A+", "OverrideA", "-E-n -E-n -E-n", {}, { "Idle>OverrideA" } },
    { "en A+", "A-", "Active", "-E-n -E-n -E-n", {}, { "OverrideA>Active" } },
    { "en", "V+", "OverrideV", "-E-n -E-n -E-n", {}, { "Idle>OverrideV" } },
    { "en s1 s2", "s2", "Active", "CE-n -E-n -E-n", {}, {} },
    { "en s1", "s1", "Idle", "-E-n -E-n -E-n", {}, { "Active>Idle" } },
    { "en s1 s2", "A+", "OverrideA", "-E-o -E-o -E-n", { 1, 2 }, { "Active>OverrideA" } },
    { "en s1 s2", "A-", "Active", "CE-n CE-n -E-n", {}, {} },
    { "en s1 s2", "V+", "OverrideV", "-E-o -E-o -E-n", { 1, 2 }, { "Active>OverrideV" } },
    { "en s1 s2", "V-", "Active", "CE-n CE-n -E-n", {}, {} },
    { "en s1 s2 A+", "A-", "Active", "CE-n CE-n -E-n", {}, { "OverrideA>Active" } },
    { "en s1 s2 A+", "V+", "OverrideV", "-E-o -E-o -E-n", { 1, 2 }, { "OverrideA>OverrideV" } },
    { "en s1 s2 A+", "V-", "OverrideA", "-E-o -E-o -E-n", { 1, 2 }, {} },
    { "en s1 s2 A+", "A+", "OverrideA", "-E-o -E-o -E-n", { 1, 2 }, {} },
    // a click gives the override up: the remembered rows get their colour back and stay off
    { "en s1 s2 A+", "s3", "Active", "-E-n -E-n CE-n", {}, { "OverrideA>Active" } },
    { "en s1 s2 V+", "V-", "Active", "CE-n CE-n -E-n", {}, { "OverrideV>Active" } },
    { "en s1 s2 V+", "A+", "OverrideA", "-E-o -E-o -E-n", { 1, 2 }, { "OverrideV>OverrideA" } },
    { "en s1 s2 V+", "s3", "Active", "-E-n -E-n CE-n", {}, { "OverrideV>Active" } },
    // announcement, then video: the end of the announcement changes nothing, the video's end
    // brings the rows back
    { "en s1 s2 A+ V+", "A-", "OverrideV", "-E-o -E-o -E-n", { 1, 2 }, {} },
    { "en s1 s2 A+ V+ A-", "V-", "Active", "CE-n CE-n -E-n", {}, { "OverrideV>Active" } },
    { "en s1 s2 A+", "dis", "Disabled", "-E-n -E-n -E-n", {}, { "OverrideA>Disabled" } },
    // disabled during an override, then a new override: its end brings back only its own rows
    { "en s1 s2 A+ dis en s3 A+", "A-", "Active", "-E-n -E-n CE-n", {}, { "OverrideA>Active" } },
};

TEST(VoiceRadioMachines, SumButtonTable)
{
    int index = 0;
    for (const SumCase& c : kSumCases) {
        SCOPED_TRACE(QStringLiteral("row %1: \"%2\" then %3").arg(index++).arg(c.path, c.event).toStdString());
        Sum sum;
        for (const QString& event : QString::fromLatin1(c.path).split(QLatin1Char(' '), Qt::SkipEmptyParts))
            sum.apply(event);
        LogCapture log;
        sum.apply(QString::fromLatin1(c.event));
        EXPECT_EQ(sum.context.getStateName(), QString::fromLatin1(c.state));
        EXPECT_EQ(sum.rows.sumLooks(), QString::fromLatin1(c.buttons));
        EXPECT_EQ(vr_sum::State::idList_, c.ids);
        EXPECT_EQ(changes(log, "vrsumchannelcontext.cpp"), c.changes);
        EXPECT_TRUE(sum.rows.tones.isEmpty()) << "the sum machine plays no tone";
    }
}

} // namespace
