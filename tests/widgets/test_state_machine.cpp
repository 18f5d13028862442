// The shared state-machine pattern on a two-state machine of the test's own: singleton states,
// leave/enter order and the one change line.
#include "widgets/statemachine_p.h"
#include "widgets/workstationhelpers.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace probe {

// Runs the shared change function on a context with two recording states and checks what each
// change does. A context hands its state pointer and the wanted state to changeMachineState, which
// calls leave and enter on the states; these append their names to the context's call list, while
// the debug line is caught separately. The states hold no data of their own, so contexts can share
// the single instances. A context must outlive the calls made with it, since the states write into
// it.
class Context;

class State : public MachineState<Context>
{
public:
    void disable(Context*) override {}
    void enable(Context*) override {}
};

class Context
{
public:
    // The position is fixed text, so the log line is predictable: "src/probecontext" and 7 come
    // out as "probecontext:7", without the directory.
    void changeState(State* next) { changeMachineState(this, m_state, next, getCodePosition("src/probecontext", 7, "changeState")); }
    // Null until the first change, which therefore has nothing to leave and logs no line.
    State* m_state = nullptr;
    QStringList calls; // the steps the states saw, in order
};

// T is the concrete class itself, so Idle and Active each get a separate singleton; name() is
// resolved virtually.
template <typename T>
class Recording : public State, public SingletonState<T>
{
public:
    void enter(Context* context) override { context->calls << QStringLiteral("enter ") + name(); }
    void leave(Context* context) override { context->calls << QStringLiteral("leave ") + name(); }
};

class Idle : public Recording<Idle>
{
public:
    QString name() const override { return QStringLiteral("Idle"); }
};

class Active : public Recording<Active>
{
public:
    QString name() const override { return QStringLiteral("Active"); }
};

} // namespace probe

namespace {

const QString kChangeLine =
    QStringLiteral("\033[1;32m ZOL_Workstation probecontext:7 changeState from \"Idle\" to \"Active\"");

struct Step
{
    // A lambda without captures converts to this plain pointer. The instance is fetched when the
    // step runs, not when the table is built.
    probe::State* (*next)();
    QStringList calls;   // what the step's change ran
    QStringList lines;   // the debug lines it wrote
};

TEST(StateMachinePattern, FirstChangeOnlyEntersLaterChangesLeaveLogAndEnterSameStateDoesNothing)
{
    const Step steps[] = {
        { [] { return static_cast<probe::State*>(probe::Idle::getInstance()); }, { "enter Idle" }, {} },
        { [] { return static_cast<probe::State*>(probe::Idle::getInstance()); }, {}, {} },
        { [] { return static_cast<probe::State*>(probe::Active::getInstance()); }, { "leave Idle", "enter Active" }, { kChangeLine } },
        { [] { return static_cast<probe::State*>(probe::Active::getInstance()); }, {}, {} },
        { [] { return static_cast<probe::State*>(probe::Idle::getInstance()); },
          { "leave Active", "enter Idle" },
          { QStringLiteral("\033[1;32m ZOL_Workstation probecontext:7 changeState from \"Active\" to \"Idle\"") } },
    };
    probe::Context context;
    int index = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(index++);
        // A new capture for each step keeps earlier change lines out of the comparison.
        LogCapture log;
        context.calls.clear();
        probe::State* next = step.next();
        context.changeState(next);
        EXPECT_EQ(context.calls, step.calls);
        EXPECT_EQ(log.messages(QtDebugMsg), step.lines);
        EXPECT_EQ(context.m_state, next);
    }
}

TEST(StateMachinePattern, StatesAreProcessWideSingletonsSharedByContexts)
{
    EXPECT_EQ(probe::State().name(), QStringLiteral("State"));
    probe::Context first;
    probe::Context second;
    first.changeState(probe::Active::getInstance());
    second.changeState(probe::Active::getInstance());
    EXPECT_EQ(first.m_state, second.m_state);
    EXPECT_NE(static_cast<probe::State*>(probe::Idle::getInstance()), first.m_state);
    // destroy() ends the instance; a later use makes a new one (the system itself never destroys).
    probe::Idle::destroy();
    // Compares two calls made after destroy(), not the old address, which a new object could be
    // given again.
    EXPECT_EQ(probe::Idle::getInstance(), probe::Idle::getInstance());
}

} // namespace
