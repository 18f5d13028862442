// Private header: only this library and its tests include it.
#pragma once

// The panels' channel state machines share one pattern: each machine has a namespace with a
// base class State, one data-free class per state and a Context (a QObject) that holds the current
// state and every piece of data. This header carries the two parts every machine repeats.
//
// GUI thread only.

#include <QDebug>
#include <QString>

// The head of every machine's State, in slot order: destructor, enter, leave, name, disable, enable;
// the machine's State adds its events after these. enter and leave do nothing unless a state says
// otherwise; the base name is "State".
template <typename Context>
class MachineState
{
public:
    virtual ~MachineState() = default;
    virtual void enter(Context*) {}
    virtual void leave(Context*) {}
    virtual QString name() const { return QStringLiteral("State"); }
    virtual void disable(Context* context) = 0;
    virtual void enable(Context* context) = 0;
};

// Mixed into every state class: its one instance, made on first use and kept for the life of the
// process, so all contexts of a kind share the state objects. Nothing calls destroy(); a state
// must not be used after it.
//     class Idle : public State, public SingletonState<Idle> { ... };
template <typename T>
class SingletonState
{
public:
    static T* getInstance()
    {
        if (!s_instance)
            s_instance = new T();
        return s_instance;
    }
    static void destroy()
    {
        delete s_instance;
        s_instance = nullptr;
    }

private:
    static inline T* s_instance = nullptr;
};

// The change of a context's current state: nothing when next is already current; otherwise the
// current state's leave, one line "ESC[1;32m <position> from "A" to "B"", then next's enter. The
// first change (current null) only enters. position is the context's getCodePosition in its own
// changeState, so the line names the machine that changed.
template <typename State, typename Context>
void changeMachineState(Context* context, State*& current, State* next, const QString& position)
{
    if (next == current)
        return;
    if (current) {
        current->leave(context);
        qDebug() << "\033[1;32m" << qUtf8Printable(position) << "from" << current->name() << "to" << next->name();
    }
    current = next;
    current->enter(context);
}
