#pragma once

// One playback group fed by the playback-server simulator on loopback and driven pass by pass by
// MixPassDriver, with what the group reports recorded; shared by the playback group suites.

#include "MixPassDriver.h"

#include "mixer/PlaybackChannel.h"
#include "mixer/PlaybackPresentationGroup.h"

#include "AudioFixtures.h"
#include "EventLoopHelpers.h"
#include "PlaybackServerSimulator.h"

#include <QMutex>
#include <QMutexLocker>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace PlaybackRig {

// The stream the rig's channel plays, its recording's start, and its tone.
inline const QString kStreamName = QStringLiteral("Radio1");
constexpr quint64 kT0 = Q_UINT64_C(3900000000) << 32;
constexpr int kToneHz = 1000;
// ffmpeg's sine source has amplitude 1/8 of full scale (4096); silence and noise stay far below.
constexpr double kToneThreshold = 2000.0;
constexpr double kSilenceThreshold = 200.0;

inline NTPTimestamp raw(quint64 value)
{
    return NTPTimestamp::fromRawHostByteOrder(value);
}

inline int passesFor(double seconds)
{
    return int(seconds * 375 / 8);
}

inline QString spanOf(const QList<SimulatedUnit>& units)
{
    return QStringLiteral("%1-%2").arg(units.first().begin).arg(units.last().end);
}

// The tone's amplitude in one mix period.
inline double periodTone(const QByteArray& period)
{
    return AudioFixtures::toneAmplitude(AudioFixtures::samples(period), kToneHz, 48000);
}

// What the group reported, in emission order, with the pass that was running.
struct GroupEvents
{
    struct Event
    {
        QString kind;
        quint64 clock = 0;
        QString text;
        int state = -1;
        bool flag = false;
        NTPTimestamp ts;
    };

    mutable std::mutex mutex;
    std::vector<Event> events;

    void add(const Event& event)
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(event);
    }
    std::vector<Event> of(const QString& kind) const
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Event> result;
        for (const Event& e : events)
            if (e.kind == kind)
                result.push_back(e);
        return result;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.clear();
    }
};

// One playback group ("PB" unless named) fed by the simulator, driven pass by pass.
class PlaybackGroupRig
{
public:
    explicit PlaybackGroupRig(const QString& groupName = QStringLiteral("PB"))
        : group(std::make_unique<PlaybackPresentationGroup>(groupName))
        , driver(group.get(), &mixerLock)
    {
        const auto clockNow = [this] { return driver.clock(); };
        QObject::connect(group.get(), &PresentationGroup::positionUpdate, group.get(),
            [this, clockNow](QString, NTPTimestamp ts, QString) { events.add({ "position", clockNow(), {}, -1, false, ts }); },
            Qt::DirectConnection);
        QObject::connect(group.get(), &PresentationGroup::stateChanged, group.get(),
            [this, clockNow](QString, int state, QString) { events.add({ "state", clockNow(), {}, state, false, {} }); },
            Qt::DirectConnection);
        QObject::connect(group.get(), &PresentationGroup::endOfRangeReached, group.get(),
            [this, clockNow](QString) { events.add({ "end", clockNow(), {}, -1, false, {} }); },
            Qt::DirectConnection);
        QObject::connect(group.get(), &PresentationGroup::playbackSessionState, group.get(),
            [this, clockNow](QString, bool bState, QString info, QString) {
                events.add({ "session", clockNow(), info, -1, bState, {} });
            },
            Qt::DirectConnection);
    }

    ~PlaybackGroupRig()
    {
        driver.wait(0);
        QMutexLocker lock(&mixerLock);
        for (Channel* channel : group->channels()) {
            group->removeChannel(channel);
            channel->deleteThis();
        }
    }

    bool listen(const QList<SimulatedUnit>& units, const QString& substream = QStringLiteral("audio:0"))
    {
        if (!server.listen())
            return false;
        server.addStream(kStreamName + QLatin1Char('/') + substream, units);
        return true;
    }

    PlaybackChannel* add(const QString& substream = QStringLiteral("audio:0"), PlaybackServerSimulator* on = nullptr)
    {
        QMutexLocker lock(&mixerLock);
        channel = group->addPlaybackChannel(QStringLiteral("Ctx/Playback"), kStreamName, substream,
            QStringLiteral("127.0.0.1"), (on ? on : &server)->controlPort(), 1.0);
        return channel;
    }

    bool waitForStreamInfo(const QString& info)
    {
        return waitUntil([&] {
            for (const auto& e : events.of("session"))
                if (e.flag && e.text == info)
                    return true;
            return false;
        });
    }

    // An API call between passes, under the mixer lock, with the clock of the last pass.
    void api(const std::function<void(quint64)>& call)
    {
        QMutexLocker lock(&mixerLock);
        call(driver.clock());
    }

    PlaybackServerSimulator server;
    QMutex mixerLock;
    std::unique_ptr<PlaybackPresentationGroup> group;
    MixPassDriver driver;
    GroupEvents events;
    PlaybackChannel* channel = nullptr;
};

} // namespace PlaybackRig
