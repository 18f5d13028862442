// Private header: only this library and its tests include it.
#pragma once

// The mixer's one seam to libasound: every ALSA call of the library is made in AlsaNative.cpp.
// The rest speaks opaque handles, plain integers and byte strings; functions return ALSA's result
// (0 or a positive count on success, a negative errno on failure) unless said otherwise.

#include <QByteArray>

#include <functional>

typedef struct _snd_pcm snd_pcm_t;
typedef struct _snd_pcm_hw_params snd_pcm_hw_params_t;
typedef struct _snd_mixer snd_mixer_t;
typedef struct _snd_mixer_elem snd_mixer_elem_t;
typedef struct _snd_mixer_selem_id snd_mixer_selem_id_t;

namespace AlsaNative {

QByteArray errorText(int error);

// Test seam: from now on the named ALSA call (e.g. "snd_pcm_hw_params_set_buffer_size") fails with
// the negative error instead of running, until clearFaults. Only the calls of this file that a
// failure path depends on consult it.
void injectFault(const char* call, int error);
// Test seam: from now on snd_pcm_delay succeeds with these frames instead of asking the device,
// until clearFaults.
void injectDelay(long frames);
void clearFaults();

// PCM devices.
int pcmOpen(snd_pcm_t** pcm, const QByteArray& name, bool playback, bool blocking);
void pcmClose(snd_pcm_t* pcm);
int pcmPrepare(snd_pcm_t* pcm);
long pcmMmapWrite(snd_pcm_t* pcm, const void* buffer, unsigned long frames);
long pcmMmapRead(snd_pcm_t* pcm, void* buffer, unsigned long frames);
// 0 when ALSA could recover (underrun, suspend); silent suppresses ALSA's own message.
int pcmRecover(snd_pcm_t* pcm, int error, bool silent);
// The frames written and not yet played, through *frames.
int pcmDelay(snd_pcm_t* pcm, long* frames);

// Hardware parameters of one PCM, applied step by step.
class PcmHardwareSetup
{
public:
    explicit PcmHardwareSetup(snd_pcm_t* pcm);
    ~PcmHardwareSetup();
    PcmHardwareSetup(const PcmHardwareSetup&) = delete;
    PcmHardwareSetup& operator=(const PcmHardwareSetup&) = delete;

    // The allocation's result (the other steps fail with it when it failed).
    int allocated() const { return m_allocated; }
    int any();
    int setAccessMmapInterleaved();
    int setFormatS16LE();
    int setRateNear(unsigned* rate);
    int setChannels(unsigned channels);
    int setPeriodSize(unsigned long frames);
    int setBufferSize(unsigned long frames);
    int apply();

private:
    snd_pcm_t* m_pcm;
    snd_pcm_hw_params_t* m_params = nullptr;
    int m_allocated;
};

// Simple mixer elements.
int mixerOpen(snd_mixer_t** mixer);
void mixerClose(snd_mixer_t* mixer);
int mixerAttach(snd_mixer_t* mixer, const QByteArray& card);
int mixerRegister(snd_mixer_t* mixer);
int mixerLoad(snd_mixer_t* mixer);
// Hands the id of every simple element, in ALSA's order; the id is valid during the call only.
void forEachElementId(snd_mixer_t* mixer, const std::function<void(const snd_mixer_selem_id_t*)>& visit);

// A zeroed id (empty name, index 0), or null when memory is short.
snd_mixer_selem_id_t* elementIdAlloc();
void elementIdFree(snd_mixer_selem_id_t* id);
void elementIdCopy(snd_mixer_selem_id_t* to, const snd_mixer_selem_id_t* from);
QByteArray elementIdName(const snd_mixer_selem_id_t* id);
unsigned elementIdIndex(const snd_mixer_selem_id_t* id);
// Null when the card has no element with that id.
snd_mixer_elem_t* findElement(snd_mixer_t* mixer, const snd_mixer_selem_id_t* id);

bool hasPlaybackVolume(snd_mixer_elem_t* element);
bool hasPlaybackSwitch(snd_mixer_elem_t* element);
bool hasCaptureVolume(snd_mixer_elem_t* element);
bool isEnumeratedCapture(snd_mixer_elem_t* element);
void playbackVolumeRange(snd_mixer_elem_t* element, long* min, long* max);
void captureVolumeRange(snd_mixer_elem_t* element, long* min, long* max);
int setPlaybackVolumeAll(snd_mixer_elem_t* element, long value);
int setPlaybackVolumeLeft(snd_mixer_elem_t* element, long value);
int setPlaybackVolumeRight(snd_mixer_elem_t* element, long value);
int setCaptureVolumeAll(snd_mixer_elem_t* element, long value);
int setPlaybackSwitchAll(snd_mixer_elem_t* element, bool on);
int setCaptureSwitchAll(snd_mixer_elem_t* element, bool on);
int enumItemCount(snd_mixer_elem_t* element);
// The item's name, read through a buffer of maxLength bytes; empty on failure.
QByteArray enumItemName(snd_mixer_elem_t* element, unsigned item, int maxLength);
// Selects the item on channel 0.
int setEnumItem(snd_mixer_elem_t* element, unsigned item);

} // namespace AlsaNative
