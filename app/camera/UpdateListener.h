#pragma once

#include <memory>

#include "app/base/Camera.h"
#include "app/base/JSONObject.h"
#include "app/base/String.h"

// What the camera registry tells the parts that follow its cameras (the application
// object, the camera engine). The registry calls the first three on the thread that made
// the change, while it holds its own recursive lock: a listener may call the registry back
// on that thread, but must not wait for another thread that needs the registry. It calls
// onCameraEvent from onEventBroadcast without its lock. A slot not overridden does nothing.
// The registry does not own its listeners; a listener outlives its registration.
class UpdateListener {
public:
    // A camera was appended to the list; `camera` is the listed record.
    virtual void onCameraAdded(std::shared_ptr<Camera> camera) { (void)camera; }
    // A merge changed the listed record.
    virtual void onCameraUpdated(std::shared_ptr<Camera> camera) { (void)camera; }
    // The record is about to leave the list.
    virtual void onCameraRemoved(std::shared_ptr<Camera> camera) { (void)camera; }
    // An event broadcast through the registry (camera add/edit/remove, ONVIF stream and
    // event outcomes, the account link), with a copy of its payload.
    virtual void onCameraEvent(String type, JSONObject payload) {
        (void)type;
        (void)payload;
    }

protected:
    // Listeners are never destroyed through this interface.
    ~UpdateListener() = default;
};
