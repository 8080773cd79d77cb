#pragma once

#include "app/camera/CameraPort.h"

// The entry functions the camera engine's snapshot workers call (JNA_get_snapshot_data,
// JNA_last_seen_camera, JNA_camera_online/offline, JNA_new_frame_from_camera), installed
// with CameraEngine::setPort before the engine is made. Defined beside them.
CameraPort shellCameraPort();
