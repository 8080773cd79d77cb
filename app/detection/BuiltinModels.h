#pragma once

#include <string>
#include <string_view>
#include <vector>

class UserDefault;

// The detection engines' built-in models and label lists, whole files byte for byte (the
// models hold zero bytes). Filled once by BuiltinModels::load and never
// written after, so their readers need no lock; an unavailable file leaves "".
extern std::string image_model;  // object detector, TensorFlow Lite ("TFL3" at bytes 4-7)
extern std::string image_label;  // its label list, one name per line, class c on line c + 1
extern std::string audio_model;  // sound classifier, TensorFlow Lite
extern std::string audio_label;  // its 521 class names, class c on line c

// Where the built-in models are read from when the program does not carry them.
struct ModelFiles {
    // Settings keys; an empty or unset value keeps the default.
    static constexpr const char* kFolderKey = "models_dir";
    static constexpr const char* kImageModelKey = "image_model_file";
    static constexpr const char* kImageLabelKey = "image_label_file";
    static constexpr const char* kAudioModelKey = "audio_model_file";
    static constexpr const char* kAudioLabelKey = "audio_label_file";

    std::string folder;  // ends with '/'
    std::string imageModel;
    std::string imageLabel;
    std::string audioModel;
    std::string audioLabel;

    // SYSTEM_LIB_PATH + "models/" (SYSTEM_LIB_PATH must be set) and the default names.
    static ModelFiles defaults();
    // The defaults overridden by the store's keys above.
    static ModelFiles fromSettings(UserDefault& settings);
};

// Fills the four globals once at program start. Not thread-safe: the application's start
// calls it before the thread that makes the detectors, the only reader of the globals.
class BuiltinModels {
public:
    // Whether this program carries the models (configured with -DVELQON_MODELS_DIR=).
    static bool embedded();

    // Fills the globals from the bytes built into the program, or else from `files`.
    // A file that cannot be read leaves its global "" and is logged once. Returns whether
    // both detectors have a model and a label list; when not, says once that detection
    // is off.
    static bool load(const ModelFiles& files);

    // Fills the globals from four byte ranges (the embedded data, or a test's own).
    static void assign(std::string_view imageModel, std::string_view imageLabel, std::string_view audioModel,
                       std::string_view audioLabel);

    // Whether the globals hold what the object detector and the sound classifier need.
    static bool objectDetectionAvailable();
    static bool soundDetectionAvailable();

    // Splits a label list at each line feed into names numbered from 0, as the engines do:
    // a final line feed adds no empty name, a last line without one still counts, and a
    // carriage return stays part of its name.
    static std::vector<std::string> splitLabels(std::string_view list);
};
