# TensorFlow Lite, as scripts/setup builds it from Debian's chromium source package into a
# cache folder outside the checkout. One variable names the build; one imported target,
# VelqonTFLite::tflite, carries its archives (as a link group: they refer to each other
# in every order) and its include paths. Every build type, sanitizers included, links the
# same archives.
set(VELQON_TFLITE_ROOT "/var/cache/velqon-tflite/current" CACHE PATH
    "TensorFlow Lite build made by scripts/setup (holds lib/ and include/)")

set(_tflite_lib "${VELQON_TFLITE_ROOT}/lib/libtensorflow-lite.a")
if(NOT EXISTS "${_tflite_lib}" OR NOT EXISTS "${VELQON_TFLITE_ROOT}/include/tflite/src/tensorflow/lite/interpreter.h")
  message(FATAL_ERROR
    "No TensorFlow Lite build in VELQON_TFLITE_ROOT (${VELQON_TFLITE_ROOT}). "
    "Run 'bash scripts/setup' (it builds TensorFlow Lite into /var/cache/velqon-tflite), "
    "or point VELQON_TFLITE_ROOT at such a build.")
endif()
# Resolved once, so that a later setup that moves "current" shows up as a changed path.
get_filename_component(_tflite_real "${VELQON_TFLITE_ROOT}" REALPATH)

file(GLOB _tflite_archives "${_tflite_real}/lib/*.a")
list(SORT _tflite_archives)
list(JOIN _tflite_archives "," _tflite_group)
file(READ "${_tflite_real}/TFLITE_VERSION" _tflite_version)
string(STRIP "${_tflite_version}" _tflite_version)
message(STATUS "TensorFlow Lite ${_tflite_version}: ${_tflite_real}")

add_library(VelqonTFLite::tflite INTERFACE IMPORTED)
set_target_properties(VelqonTFLite::tflite PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES
    "${_tflite_real}/include/tflite/src;${_tflite_real}/include/flatbuffers/src/include;${_tflite_real}/include/abseil-cpp"
  INTERFACE_LINK_LIBRARIES
    "$<LINK_GROUP:RESCAN,${_tflite_group}>;Threads::Threads;${CMAKE_DL_LIBS};m")
set(VELQON_TFLITE_VERSION "${_tflite_version}")
