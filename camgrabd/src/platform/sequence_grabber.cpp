// The sequence grabber: one grabber instance with video channels bound to
// digitizers, a time base and a settings dialog, and the movie toolbox's
// start and stop.
#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "platform_internal.h"

// Embedded in its grabber. owner lets timeBaseAttachStatus reach the grabber's bound digitizer
// from a bare TimeBase.
struct TimeBaseRecord {
  Fixed rate = 0;
  SeqGrabber *owner = nullptr;
};

// An SGChannel points at one of these. Its grabber owns it through unique_ptr, so disposing the
// channel or deleting the grabber frees it.
struct SGChannelRecord {
  SeqGrabber *owner = nullptr;
  long usage = 0;
  VideoDigitizerComponent digitizer = nullptr;
  Fixed frameRate = 0;  // 0: as fast as the digitizer delivers
};

// initialized gates SGSetGWorld, SGSetDataRef and SGNewChannel. Channels are held by unique_ptr,
// so an SGChannel pointer stays valid while the vector grows or other channels are erased.
struct SeqGrabber {
  bool initialized = false;
  CGrafPtr port = nullptr;
  bool paused = false;
  std::vector<std::unique_ptr<SGChannelRecord>> channels;
  TimeBaseRecord timeBase;
};

namespace {

// Counts nested EnterMovies calls.
int gMoviesEntered = 0;

// The digitizer bound to the grabber's first bound channel, if any.
VideoDigitizerComponent boundDigitizer(const SeqGrabber *grabber) {
  // Channels are searched in creation order, skipping those not yet bound.
  for (const auto &channel : grabber->channels)
    if (channel->digitizer) return channel->digitizer;
  return nullptr;
}

// Starts from the current backend with null state. If vd is an open digitizer, its own backend and
// state replace them, so an unbound grabber asks the current backend with null state. A null
// grabberCallStatus entry answers noErr.
OSErr backendStatus(VideoDigitizerComponent vd, GrabberCall call) {
  const DigitizerBackend *backend = currentDigitizerBackend();
  void *digitizer = nullptr;
  digitizerOf(vd, &backend, &digitizer);
  return backend->grabberCallStatus ? backend->grabberCallStatus(digitizer, call) : OSErr{noErr};
}

// Compares addresses only, so a channel of another grabber or one already disposed is refused
// before it is touched.
bool ownsChannel(const SeqGrabber *grabber, SGChannel channel) {
  return std::any_of(grabber->channels.begin(), grabber->channels.end(),
                     [channel](const auto &c) { return c.get() == channel; });
}

}  // namespace

SeqGrabber *newSeqGrabber() {
  auto *grabber = new (std::nothrow) SeqGrabber;
  // The owner link lets the time base find its grabber.
  if (grabber) grabber->timeBase.owner = grabber;
  return grabber;
}

void deleteSeqGrabber(SeqGrabber *grabber) { delete grabber; }

OSErr EnterMovies(void) {
  ++gMoviesEntered;
  return noErr;
}

// Clamped so that unmatched ExitMovies calls never drive the count below 0.
void ExitMovies(void) { gMoviesEntered = std::max(0, gMoviesEntered - 1); }

OSErr SGInitialize(SeqGrabComponent instance) {
  SeqGrabber *grabber = grabberOf(instance);
  if (!grabber) return paramErr;
  grabber->initialized = true;
  return noErr;
}

OSErr SGSetGWorld(SeqGrabComponent instance, CGrafPtr port, GDHandle) {
  SeqGrabber *grabber = grabberOf(instance);
  if (!grabber || !grabber->initialized) return paramErr;
  grabber->port = port;
  return noErr;
}

OSErr SGSetDataRef(SeqGrabComponent instance, Handle dataRef, OSType, long flags) {
  SeqGrabber *grabber = grabberOf(instance);
  if (!grabber || !grabber->initialized) return paramErr;
  // Only grabbing without a movie is offered.
  return (!dataRef && (flags & seqGrabDontMakeMovie)) ? noErr : paramErr;
}

OSErr SGNewChannel(SeqGrabComponent instance, OSType channelType, SGChannel *channel) {
  SeqGrabber *grabber = grabberOf(instance);
  if (!channel) return paramErr;
  *channel = nullptr;
  if (!grabber || !grabber->initialized || channelType != kVideoMediaType) return paramErr;
  // The backend is asked with null state because no channel is bound yet. On refusal, *channel
  // stays null.
  if (OSErr status = backendStatus(nullptr, kGrabberNewChannel)) return status;
  auto record = std::unique_ptr<SGChannelRecord>(new (std::nothrow) SGChannelRecord);
  if (!record) return memFullErr;
  record->owner = grabber;
  *channel = record.get();
  grabber->channels.push_back(std::move(record));
  return noErr;
}

OSErr SGSetChannelUsage(SGChannel channel, long usage) {
  // The channel's grabber is not checked here.
  if (!channel) return paramErr;
  channel->usage = usage;
  return noErr;
}

OSErr SGDisposeChannel(SeqGrabComponent instance, SGChannel channel) {
  SeqGrabber *grabber = grabberOf(instance);
  if (!grabber || !channel || !ownsChannel(grabber, channel)) return paramErr;
  auto &channels = grabber->channels;
  // The erase frees the record, so the caller's SGChannel no longer points at a live channel.
  channels.erase(std::remove_if(channels.begin(), channels.end(),
                                [channel](const auto &c) { return c.get() == channel; }),
                 channels.end());
  return noErr;
}

OSErr SGSetVideoDigitizerComponent(SGChannel channel, VideoDigitizerComponent vd) {
  const DigitizerBackend *backend;
  void *digitizer;
  // Only an open digitizer instance is accepted, and a grabber instance is refused. Binding again
  // replaces the earlier digitizer.
  if (!channel || !digitizerOf(vd, &backend, &digitizer)) return paramErr;
  channel->digitizer = vd;
  return noErr;
}

OSErr SGGetVideoCompressor(SGChannel channel, int16_t *depth, DecompressorComponent *compressor,
                           CodecQ *spatialQuality, CodecQ *temporalQuality, int32_t *keyFrameRate) {
  // Every non-null output is set to zero, and null outputs are skipped.
  if (!channel) return paramErr;
  if (depth) *depth = 0;
  if (compressor) *compressor = nullptr;
  if (spatialQuality) *spatialQuality = 0;
  if (temporalQuality) *temporalQuality = 0;
  if (keyFrameRate) *keyFrameRate = 0;
  return noErr;
}

OSErr SGGetFrameRate(SGChannel channel, Fixed *frameRate) {
  if (!channel || !frameRate) return paramErr;
  *frameRate = channel->frameRate;
  return noErr;
}

OSErr SGGetTimeBase(SeqGrabComponent instance, TimeBase *timeBase) {
  SeqGrabber *grabber = grabberOf(instance);
  if (!timeBase) return paramErr;
  *timeBase = nullptr;
  if (!grabber) return paramErr;
  // The first bound digitizer's backend decides. Before any binding, the current backend is asked
  // with null state, and *timeBase stays null on refusal.
  if (OSErr status = backendStatus(boundDigitizer(grabber), kGrabberGetTimeBase)) return status;
  *timeBase = &grabber->timeBase;
  return noErr;
}

void SetTimeBaseRate(TimeBase timeBase, Fixed rate) {
  // The rate is only stored.
  if (timeBase) timeBase->rate = rate;
}

Fixed GetTimeBaseRate(TimeBase timeBase) { return timeBase ? timeBase->rate : 0; }

// Used by the decompression sequences for the status of attaching a time base.
OSErr timeBaseAttachStatus(TimeBase timeBase) {
  // A grabber's own time base always has an owner, set in newSeqGrabber.
  if (!timeBase || !timeBase->owner) return paramErr;
  return backendStatus(boundDigitizer(timeBase->owner), kGrabberSequenceSetTimeBase);
}

OSErr SGPause(SeqGrabComponent instance, uint8_t pause) {
  SeqGrabber *grabber = grabberOf(instance);
  if (!grabber) return paramErr;
  // Any nonzero value pauses.
  grabber->paused = pause != 0;
  return noErr;
}

OSErr SGSettingsDialog(SeqGrabComponent instance, SGChannel channel, int16_t, ComponentInstance *,
                       long, SGModalFilterUPP, long) {
  SeqGrabber *grabber = grabberOf(instance);
  // Only checks that the channel belongs to this grabber; no dialog is shown.
  if (!grabber || !channel || !ownsChannel(grabber, channel)) return paramErr;
  return noErr;
}
