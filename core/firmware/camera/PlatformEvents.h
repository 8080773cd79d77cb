#pragma once

#include <string>

// Where the camera platform's motion and people findings go: the application's event
// manager implements it and the start root installs it. With none installed the findings
// go nowhere.
class PlatformEvents {
public:
    virtual ~PlatformEvents() = default;
    virtual void updateMotionStatus(bool status, bool onlyEvent) = 0;
    virtual void updatePeopleStatus(bool status, bool onlyEvent) = 0;
    // Motion events are held back for `seconds`.
    virtual void disableMotion(int seconds) = 0;

    // The installed sink, or null. Safe from any thread.
    static PlatformEvents* current();
    // Installs the process's sink (nullptr removes it); the caller keeps ownership.
    static void install(PlatformEvents* events);
};

// Where the platform's face pictures go: the hub controller, installed by the hub's start.
class FacePictureSink {
public:
    virtual ~FacePictureSink() = default;
    virtual void pushFaceImage(const std::string& picture) = 0;

    static FacePictureSink* current();
    static void install(FacePictureSink* sink);
};
