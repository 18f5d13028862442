/*
 * Captures sound at 48 kHz in a thread of its own, high-pass filters it, converts it to 8 or 16
 * kHz and sends it as RTP to a list of destinations. After opening the device, run repeats read,
 * applyFilter and onFrame until shutdown asks it to stop. For each block onFrame has buildPacket
 * make one packet per rate in use, and send passes it on by UDP or by the inprocRtpPacket signal.
 * m_stateMutex guards the run flags, m_destinationMutex the destinations and m_converterMutex the
 * converters; where the last two are both needed, the destination mutex is taken first.
 */
#include "RtpSink.h"

#include "AudioConverter.h"
#include "IIRFilter.h"
#include "MixerSettings.h"
#include "PcmDevice.h"

#include "RTPPacket.h"
#include "SharedBufferPool.h"
#include "ZOL_UdpSender.h"

#include <QDebug>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QSettings>

#include <algorithm>
#include <cmath>
#include <cstring>

#include <arpa/inet.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Frames, not samples: a stereo block holds 2048 samples. At 48 kHz a block lasts about 21.3 ms,
// which is also the spacing of the packets.
constexpr int kBlockFrames = 1024;
constexpr unsigned kCaptureRate = 48000;
constexpr unsigned kMaxConverterSamples = 2048;
constexpr int kConverterQuality = 2;
constexpr unsigned kMulticastTtl = 32;

// One row per rate code: the rate and the payload type on the wire.
struct RateRow
{
    unsigned rate;
    rtp_payload_t payloadType;
};

// Indexed by the rate code itself, so the rows must stay in the order of eSampleRate: code 0 is 8
// kHz and code 1 is 16 kHz.
const RateRow kRates[] = {
    { 8000, RTP_PAYLOAD_PCMA }, // SAMPLE_RATE_8KHZ
    { 16000, RTP_PAYLOAD_DYNAMIC_97 }, // SAMPLE_RATE_16KHZ
};

constexpr int kRateCount = int(sizeof kRates / sizeof kRates[0]);

// Linear gain of a microphone gain value: 2^(g / 3), written as the square of e^(g / 8.656...).
double linearGain(float gain)
{
    // A gain of 3 gives a root of about 1.414 and a result of 2; 0 gives 1 and -3 gives 0.5.
    const double root = std::exp(double(gain) / 8.65617024533378);
    return root * root;
}

short roundedSample(double value)
{
    // Clamped before the cast, since converting an out-of-range double to short is undefined:
    // 40000.0 becomes 32767. Halves round away from zero.
    return short(std::clamp(std::round(value), -32768.0, 32767.0));
}

quint16 portOf(const ZOL_LLSock::ADDR_V4_V6& address)
{
    return ntohs(address.v4.sin_port);
}

int resampleQuality(const QSettings& settings)
{
    return settings.value(QLatin1String(MixerSettings::kResample), MixerSettings::kDefaultResample).toInt();
}

} // namespace

// RTP expects random starting points for sequence and timestamps and a random SSRC. Each rate has
// its own timestamp because it counts samples of that rate. None of them is reset by init, so a
// restarted sink continues its stream.
RtpSink::RtpSink()
    : m_timestamp8k(QRandomGenerator::global()->generate())
    , m_timestamp16k(QRandomGenerator::global()->generate())
    , m_ssrc(QRandomGenerator::global()->generate())
    , m_sequence(quint16(QRandomGenerator::global()->generate()))
{
    std::memset(m_alaw8k, 0, sizeof m_alaw8k);
    std::memset(m_alaw16k, 0, sizeof m_alaw16k);
}

RtpSink::~RtpSink()
{
    // The thread uses the filters and converters, so it must have ended before they are destroyed.
    shutdown();
    qDeleteAll(m_highPass);
}

void RtpSink::addDestination(
    const QHostAddress& destination, quint16 port, eSampleRate rate, const QHostAddress& interfaceAddress)
{
    qDebug().noquote() << "RtpSink::setDestination: Setting new destination of RTP sink:" << destination.toString()
                       << port;
    ADDR entry;
    ZOL_LLSock::createSockAddr(&entry.address, destination, port);
    entry.rate = rate;
    entry.interfaceAddress = interfaceAddress;
    // May be called while the thread runs; the entry counts from the next block. Entries are not
    // compared, so a destination added twice gets each packet twice.
    QMutexLocker lock(&m_destinationMutex);
    m_destinations.append(entry);
}

void RtpSink::init(QThread::Priority priority)
{
    {
        // The lock ends before the wait below, because run needs this mutex to finish.
        QMutexLocker lock(&m_stateMutex);
        if (m_running)
            return;
    }
    // A thread that ended by itself (no capture device) may still be finishing: start() would
    // then do nothing and the semaphore never come.
    wait();
    start(priority);
    // Comes once run has set its flags, before the device is opened: returning from init does not
    // mean that capture works.
    m_started.acquire();
}

void RtpSink::shutdown()
{
    // A thread started a moment ago may not have set its flags yet and would clear the stop flag:
    // ask again until it has ended.
    while (isRunning()) {
        {
            // Released before waiting, otherwise the thread could not read the stop flag.
            QMutexLocker lock(&m_stateMutex);
            m_stop = true;
            m_running = false;
        }
        wait(20);
    }
    // The destinations do not survive a shutdown and must be added again for the next start.
    QMutexLocker lock(&m_destinationMutex);
    m_destinations.clear();
}

void RtpSink::setGain(float gain)
{
    const std::unique_ptr<QSettings> settings = MixerSettings::open();
    const double linear = linearGain(gain);
    const int quality = resampleQuality(*settings);
    int channels;
    {
        QMutexLocker lock(&m_converterMutex);
        channels = m_channels;
    }
    for (;;) {
        // Built without the mutex so that the capture thread need not wait for the construction.
        // If the device turns out to be stereo while a mono pair was being built, the counts
        // differ and the loop builds another pair.
        Converters converters = makeConverters(channels, linear, quality);
        QMutexLocker lock(&m_converterMutex);
        // A device opened meanwhile with another channel count wants converters of its own.
        if (m_channels == channels) {
            // Afterwards converters holds the replaced pair, which is destroyed once the mutex is
            // released.
            converters = swapConverters(std::move(converters));
            lock.unlock();
            return;
        }
        channels = m_channels;
    }
}

RtpSink::Converters RtpSink::makeConverters(int channels, double gain, int quality)
{
    // Any count other than 2 builds mono converters. Stereo stays interleaved through the
    // conversion, and buildPacket picks out the first channel.
    const bool stereo = channels == 2;
    Converters converters { std::make_unique<AudioConverter>(kCaptureRate, kRates[SAMPLE_RATE_8KHZ].rate, stereo,
                                false, true, gain, kMaxConverterSamples, kConverterQuality),
        std::make_unique<AudioConverter>(kCaptureRate, kRates[SAMPLE_RATE_16KHZ].rate, stereo, false, true, gain,
            kMaxConverterSamples, kConverterQuality) };
    converters.first->setQuality(quality);
    converters.second->setQuality(quality);
    return converters;
}

RtpSink::Converters RtpSink::swapConverters(Converters converters)
{
    // The caller holds m_converterMutex and gets the old pair back to destroy it outside the lock.
    std::swap(m_converter8k, converters.first);
    std::swap(m_converter16k, converters.second);
    return converters;
}

bool RtpSink::stopRequested()
{
    QMutexLocker lock(&m_stateMutex);
    return m_stop;
}

void RtpSink::run()
{
    m_multicastInterface = QHostAddress(QHostAddress::AnyIPv4);
    m_pool = new SharedBufferPool();
    ZOL_UdpSender sender;
    sender.setMulticastInterface(m_multicastInterface);
    sender.setMulticastTtl(kMulticastTtl);
    sender.setMulticastLoop(0);
    {
        // The flags are set before the semaphore is released, so a shutdown that follows init is
        // not undone here.
        QMutexLocker lock(&m_stateMutex);
        m_running = true;
        m_stop = false;
    }
    m_started.release();

    if (openDevice()) {
        prepareProcessing();
        qDebug().noquote() << "RtpSink::run: Starting PCM capture thread: 0x"
                               + QString::number(quint64(::syscall(SYS_gettid)), 16);
        short input[2 * kBlockFrames] = {};
        short filtered[2 * kBlockFrames];
        while (!stopRequested()) {
            const long count = m_device->read(reinterpret_cast<uchar*>(input), kBlockFrames);
            applyFilter(input, filtered, kBlockFrames);
            // The length is in bytes of 16-bit samples: 2048 for mono, 4096 for stereo.
            if (count > 0)
                onFrame(&sender, reinterpret_cast<const uchar*>(filtered), m_channels * kBlockFrames * 2);
        }
    }
    // Needed without a device too, as the pool was made before the attempt to open one.
    releaseAll();
    // Ended by itself or stopped: init may start it again.
    QMutexLocker lock(&m_stateMutex);
    m_running = false;
}

bool RtpSink::openDevice()
{
    if (m_device)
        return true;
    int channels = 1;
    m_device.reset(PcmDevice::open(PcmDevice::CAPTURE, kCaptureRate, PcmDevice::SAMPLE_WIDTH_16, channels, true));
    if (!m_device) {
        qWarning("RtpSink::run: could not open PCM device with one channel - trying with two channels");
        channels = 2;
        m_device.reset(PcmDevice::open(PcmDevice::CAPTURE, kCaptureRate, PcmDevice::SAMPLE_WIDTH_16, channels, true));
    }
    if (!m_device) {
        qWarning("RtpSink::run: Unable to open PCM device");
        qWarning("RtpSink::run: No PCM device available.");
        return false;
    }
    // setGain compares this count from another thread. The capture thread is its one writer and so
    // reads it elsewhere without the mutex.
    QMutexLocker lock(&m_converterMutex);
    m_channels = channels;
    return true;
}

// Converters at unity gain and fresh high-pass sections for each start.
void RtpSink::prepareProcessing()
{
    const std::unique_ptr<QSettings> settings = MixerSettings::open();
    const int frequency = settings
                              ->value(QLatin1String(MixerSettings::kHighPassFilterFrequency),
                                  MixerSettings::kDefaultHighPassFilterFrequency)
                              .toInt();
    Converters converters = makeConverters(m_channels, 1.0, resampleQuality(*settings));
    {
        QMutexLocker lock(&m_converterMutex);
        converters = swapConverters(std::move(converters));
    }
    qDeleteAll(m_highPass);
    m_highPass.clear();
    // Two sections run in series. The cut-off is given as a fraction of the capture rate: 240 Hz
    // becomes 0.005.
    for (int i = 0; i < 2; ++i)
        m_highPass.append(new IIRFilter(IIRFilter::HIGHPASS, 1, frequency / double(kCaptureRate), 1.0, 10.0));
}

void RtpSink::releaseAll()
{
    m_device.reset();
    {
        // setGain may be swapping converters at this moment.
        QMutexLocker lock(&m_converterMutex);
        m_converter8k.reset();
        m_converter16k.reset();
    }
    qDeleteAll(m_highPass);
    m_highPass.clear();
    // The pool frees itself when the last packet handed out comes back.
    m_pool->release();
    m_pool = nullptr;
}

void RtpSink::applyFilter(const short* input, short* output, int frames)
{
    const int channels = m_channels;
    for (int i = 0; i < frames * channels; ++i) {
        double value = input[i];
        for (IIRFilter* section : qAsConst(m_highPass)) {
            double y = 0.0;
            // Samples are interleaved, so even indexes of a stereo block take the left filter
            // state and odd ones the right. In mono the remainder is 0 for every sample and the
            // left state serves alone.
            if (i % channels == 0)
                section->GetLY(value, y);
            else
                section->GetRY(value, y);
            // Rounded and clamped after each section, so the next one receives a 16-bit value and
            // the final cast loses nothing.
            value = roundedSample(y);
        }
        output[i] = short(value);
    }
}

void RtpSink::onFrame(ZOL_UdpSender* sender, const uchar* block, int length)
{
    QMutexLocker lock(&m_destinationMutex);
    // Advances once per block, whatever the number of destinations, and both rates share the
    // number. It wraps from 65535 to 0, as RTP sequence numbers do.
    ++m_sequence;
    // Each rate is converted and built at most once per block; the same packet goes to every
    // destination of that rate.
    SharedPoolBuffer packets[kRateCount];
    bool built[kRateCount] = {};
    for (const ADDR& destination : qAsConst(m_destinations)) {
        // Other codes would index past the per-rate arrays.
        if (destination.rate != SAMPLE_RATE_8KHZ && destination.rate != SAMPLE_RATE_16KHZ)
            continue;
        const int rate = destination.rate;
        if (!built[rate]) {
            // Set before building, so an empty result is not retried for the next destination,
            // which would feed the same block to the converter again.
            built[rate] = true;
            QMutexLocker converterLock(&m_converterMutex);
            packets[rate] = buildPacket(destination.rate, block, length);
        }
        if (!packets[rate].isEmpty())
            send(sender, destination, packets[rate]);
    }
}

// Caller holds both mutexes. An empty handle when the converter produced nothing.
SharedPoolBuffer RtpSink::buildPacket(eSampleRate rate, const uchar* block, int length)
{
    AudioConverter* converter = rate == SAMPLE_RATE_8KHZ ? m_converter8k.get() : m_converter16k.get();
    uchar* alaw = rate == SAMPLE_RATE_8KHZ ? m_alaw8k : m_alaw16k;
    // Grows by the samples of each packet, so it runs on the clock of its rate: 1024 frames at 48
    // kHz add about 171 at 8 kHz and 341 at 16 kHz.
    quint32* timestamp = rate == SAMPLE_RATE_8KHZ ? &m_timestamp8k : &m_timestamp16k;
    if (!converter)
        return SharedPoolBuffer();
    quint32 converted = 0;
    bool truncated = false;
    converter->convert(block, unsigned(length), alaw, &converted, sizeof m_alaw8k, &truncated);
    const int channels = std::max(m_channels, 1);
    // Counts one channel: 342 converted stereo samples make 171 on the wire. With none, the
    // function returns before taking a pool buffer and the timestamp stays put.
    const unsigned samples = converted / unsigned(channels);
    if (samples == 0)
        return SharedPoolBuffer();

    SharedPoolBuffer buffer = m_pool->getBuffer();
    // The packet is laid out in the pool buffer's own memory, so returning the buffer returns the
    // finished packet.
    RTPPacket packet(
        buffer.getVariableBuffer(), m_ssrc, m_sequence, *timestamp, kRates[rate].payloadType, nullptr, samples, 0);
    unsigned char* payload = packet.getWritablePayload();
    // The first captured channel only.
    for (unsigned i = 0; i < samples; ++i)
        payload[i] = alaw[i * unsigned(channels)];
    *timestamp += samples;
    return buffer;
}

void RtpSink::send(ZOL_UdpSender* sender, const ADDR& destination, const SharedPoolBuffer& packet)
{
    // Port 0 marks a destination inside the process: the packet goes out as a signal and no socket
    // is used.
    if (portOf(destination.address) == 0) {
        emit inprocRtpPacket(packet);
        return;
    }
    const char* bytes = packet.getBuffer();
    const int size = packet.getBufferSize();
    if (destination.interfaceAddress.isNull() || destination.interfaceAddress == m_multicastInterface) {
        sender->sendTo(bytes, size, destination.address);
        return;
    }
    // One sender serves all destinations, so the interface is switched for this packet and then
    // put back; the branch above relies on the default being set.
    sender->setMulticastInterface(destination.interfaceAddress);
    sender->sendTo(bytes, size, destination.address);
    sender->setMulticastInterface(m_multicastInterface);
}
