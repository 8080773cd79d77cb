/* Empty: listed by TensorFlow Lite's CMake, never used by it. */
