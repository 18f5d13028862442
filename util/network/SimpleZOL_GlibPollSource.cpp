#include "SimpleZOL_GlibPollSource.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadStorage>

#include <glib.h>

#include <algorithm>
#include <new>
#include <type_traits>
#include <vector>

namespace {

struct PollEntry
{
    GPollFD pollFd; // polled by GLib; revents filled in by the context
    ZOL_PollCallback callback;
    void* userData;
    SimpleZOL_GlibPollSourcePrivate* source;
    QObject* receiver;
    quint64 id;
};

struct PollSourceState
{
    GMainContext* context = nullptr;
    std::vector<PollEntry*> active;
    unsigned int dispatchDepth = 0; // above 1 while a callback runs a nested loop that dispatches us again
    quint64 nextId = 1; // ids are never reused within a source
    std::vector<quint64> pendingRemovals;
    std::vector<PollEntry*> pendingAdditions;
};

} // namespace

struct SimpleZOL_GlibPollSourcePrivate
{
    GSource source; // first: GLib allocates, references and frees the whole record
    PollSourceState state;
};

static_assert(std::is_standard_layout<SimpleZOL_GlibPollSourcePrivate>::value,
    "the private record is handed to GLib as a GSource");

namespace {

SimpleZOL_GlibPollSourcePrivate* fromSource(GSource* source)
{
    return reinterpret_cast<SimpleZOL_GlibPollSourcePrivate*>(source);
}

// The lists never change under a dispatch in progress, nested or not.
void applyPendingChanges(SimpleZOL_GlibPollSourcePrivate* d)
{
    PollSourceState& s = d->state;
    if (s.dispatchDepth > 0)
        return;
    s.active.insert(s.active.end(), s.pendingAdditions.begin(), s.pendingAdditions.end());
    s.pendingAdditions.clear();
    for (quint64 id : s.pendingRemovals) {
        auto it = std::find_if(s.active.begin(), s.active.end(), [id](PollEntry* e) { return e->id == id; });
        if (it == s.active.end())
            continue;
        g_source_remove_poll(&d->source, &(*it)->pollFd);
        delete *it;
        s.active.erase(it);
    }
    s.pendingRemovals.clear();
}

gboolean sourcePrepare(GSource*, gint* timeout)
{
    *timeout = -1;
    return FALSE;
}

gboolean sourceCheck(GSource* source)
{
    const PollSourceState& s = fromSource(source)->state;
    return std::any_of(
        s.active.begin(), s.active.end(), [](const PollEntry* e) { return e->pollFd.revents != 0; });
}

gboolean sourceDispatch(GSource* source, GSourceFunc, gpointer)
{
    SimpleZOL_GlibPollSourcePrivate* d = fromSource(source);
    PollSourceState& s = d->state;
    ++s.dispatchDepth;
    // Index-based: a nested dispatch may run inside a callback, but it never changes the list.
    for (size_t i = 0; i < s.active.size(); ++i) {
        PollEntry* e = s.active[i];
        if (e->pollFd.revents == 0)
            continue;
        if (e->callback) {
            e->callback(e->pollFd.fd, e->pollFd.events, e->pollFd.revents, e->userData);
        } else if (e->receiver) {
            ZOL_PollEvent event(e->pollFd.fd, e->pollFd.events, e->pollFd.revents);
            QCoreApplication::sendEvent(e->receiver, &event);
        }
    }
    --s.dispatchDepth;
    applyPendingChanges(d);
    return G_SOURCE_CONTINUE;
}

// Runs the C++ destructors of the state once GLib drops the last reference.
void sourceFinalize(GSource* source)
{
    fromSource(source)->state.~PollSourceState();
}

GSourceFuncs s_sourceFuncs = { sourcePrepare, sourceCheck, sourceDispatch, sourceFinalize, nullptr, nullptr };

unsigned long addEntry(SimpleZOL_GlibPollSourcePrivate* d, int fd, unsigned short events,
    ZOL_PollCallback callback, void* userData, QObject* receiver)
{
    if (!d)
        return 0;
    PollSourceState& s = d->state;
    auto* e = new PollEntry { { fd, events, 0 }, callback, userData, d, receiver, s.nextId++ };
    s.pendingAdditions.push_back(e);
    g_source_add_poll(&d->source, &e->pollFd);
    applyPendingChanges(d);
    return e->id;
}

} // namespace

SimpleZOL_GlibPollSource::SimpleZOL_GlibPollSource()
{
    if (const gchar* mismatch = glib_check_version(2, 22, 0)) {
        qCritical(
            "SimpleZOL_GlibPollSource::SimpleZOL_GlibPollSource(): insufficient glib version: %s; required "
            "is at least 2.22.0",
            mismatch);
        return;
    }
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        qCritical("SimpleZOL_GlibPollSource::SimpleZOL_GlibPollSource(): QCoreApplication must have been "
                  "installed first");
        return;
    }
    GMainContext* context = g_main_context_get_thread_default();
    if (!context && QThread::currentThread() == app->thread())
        context = g_main_context_default();
    if (!context) {
        qCritical(
            "SimpleZOL_GlibPollSource::SimpleZOL_GlibPollSource(): no GMainContext for this thread, maybe "
            "using Qt without glib support?");
        return;
    }

    GSource* source = g_source_new(&s_sourceFuncs, sizeof(SimpleZOL_GlibPollSourcePrivate));
    m_d = fromSource(source);
    new (&m_d->state) PollSourceState();
    m_d->state.context = g_main_context_ref(context);
    // A nested event loop started inside a callback must dispatch this source again.
    g_source_set_can_recurse(source, TRUE);
    g_source_attach(source, context);
}

SimpleZOL_GlibPollSource::~SimpleZOL_GlibPollSource()
{
    if (!m_d)
        return;
    PollSourceState& s = m_d->state;
    GMainContext* context = s.context;
    g_source_destroy(&m_d->source);
    for (PollEntry* e : s.active)
        delete e;
    for (PollEntry* e : s.pendingAdditions)
        delete e;
    s.active.clear();
    s.pendingAdditions.clear();
    s.pendingRemovals.clear();
    g_source_unref(&m_d->source);
    g_main_context_unref(context);
}

unsigned long SimpleZOL_GlibPollSource::addPoll(
    int fd, unsigned short events, ZOL_PollCallback callback, void* userData)
{
    return addEntry(m_d, fd, events, callback, userData, nullptr);
}

unsigned long SimpleZOL_GlibPollSource::addPoll(int fd, unsigned short events, QObject* receiver)
{
    return addEntry(m_d, fd, events, nullptr, nullptr, receiver);
}

void SimpleZOL_GlibPollSource::removePoll(unsigned long id)
{
    if (!m_d)
        return;
    PollSourceState& s = m_d->state;
    auto pending = std::find_if(
        s.pendingAdditions.begin(), s.pendingAdditions.end(), [id](PollEntry* e) { return e->id == id; });
    if (pending != s.pendingAdditions.end()) {
        g_source_remove_poll(&m_d->source, &(*pending)->pollFd);
        delete *pending;
        s.pendingAdditions.erase(pending);
        return;
    }
    auto active = std::find_if(s.active.begin(), s.active.end(), [id](PollEntry* e) { return e->id == id; });
    if (active != s.active.end()) {
        // Disarm at once so that a dispatch in progress skips it; it is freed once no dispatch can reach it.
        (*active)->callback = nullptr;
        (*active)->receiver = nullptr;
        s.pendingRemovals.push_back(id);
    }
    applyPendingChanges(m_d);
}

// One instance per thread, deleted by the slot when the thread ends. A failed instance is kept too,
// so the failure is logged once per thread.
static QThreadStorage<SimpleZOL_GlibPollSource*> s_threadSources;

static SimpleZOL_GlibPollSource* threadSource()
{
    if (!s_threadSources.hasLocalData())
        s_threadSources.setLocalData(new SimpleZOL_GlibPollSource);
    return s_threadSources.localData();
}

unsigned long long ZOL_GPoll::addPoll(
    int fd, unsigned short events, ZOL_PollCallback callback, void* userData)
{
    return threadSource()->addPoll(fd, events, callback, userData);
}

unsigned long long ZOL_GPoll::addPoll(int fd, unsigned short events, QObject* receiver)
{
    return threadSource()->addPoll(fd, events, receiver);
}

void ZOL_GPoll::removePoll(unsigned long long id)
{
    threadSource()->removePoll(id);
}
