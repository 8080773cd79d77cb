/*
 * Holds the two process-wide sink pointers in atomics, so installing and reading need no lock;
 * neither sink is owned or deleted here.
 */
#include "core/firmware/camera/PlatformEvents.h"

#include <atomic>

namespace {
std::atomic<PlatformEvents*> g_events{nullptr};
std::atomic<FacePictureSink*> g_faces{nullptr};
}  // namespace

PlatformEvents* PlatformEvents::current() { return g_events.load(); }
void PlatformEvents::install(PlatformEvents* events) { g_events.store(events); }

FacePictureSink* FacePictureSink::current() { return g_faces.load(); }
void FacePictureSink::install(FacePictureSink* sink) { g_faces.store(sink); }
