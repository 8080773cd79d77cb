/*
 * Fills four global strings with the detection models and their label lists, either from arrays
 * linked into the program or from files in a folder; VELQON_EMBEDDED_MODELS chooses at compile
 * time. load takes the names made by defaults or fromSettings and ignores them in an embedded
 * build. Both ways end in the same check of the globals, which decides the result and the log
 * line. The availability methods test the strings at each call, so they also follow assign.
 */
#include "app/detection/BuiltinModels.h"

#include "core/foundation/FileUtils.h"
#include "core/foundation/Globals.h"
#include "core/foundation/Log.h"
#include "core/foundation/UserDefault.h"

std::string image_model;
std::string image_label;
std::string audio_model;
std::string audio_label;

#ifdef VELQON_EMBEDDED_MODELS
// Made by velqon_embed_models (cmake/VelqonModels.cmake) from the configured folder.
extern "C" {
extern const char velqon_image_model[], velqon_image_model_end[];
extern const char velqon_image_label[], velqon_image_label_end[];
extern const char velqon_audio_model[], velqon_audio_model_end[];
extern const char velqon_audio_label[], velqon_audio_label_end[];
}
#endif

namespace {

// The model file is a flatbuffer whose file identifier sits at bytes 4 to 7.
bool looksLikeModel(const std::string& bytes) { return bytes.size() > 8 && bytes.compare(4, 4, "TFL3") == 0; }

#ifndef VELQON_EMBEDDED_MODELS
std::string readModelFile(const std::string& folder, const std::string& name) {
    const std::string path = folder + name;
    std::string bytes = FileUtils::getInstance()->getStringFromFile(path);
    // An empty file counts as a missing one; either way its global stays empty and that detector
    // is off.
    if (bytes.empty()) log2("built-in models: %s is missing or unreadable", path.c_str());
    return bytes;
}
#endif

std::string settingOr(UserDefault& settings, const char* key, std::string fallback) {
    std::string value = settings.getStringForKey(key);
    return value.empty() ? fallback : value;
}

}  // namespace

ModelFiles ModelFiles::defaults() {
    ModelFiles files;
    // Building a std::string from a null pointer is undefined, so a null path counts as empty text
    // and gives the relative folder "models/".
    files.folder = std::string(SYSTEM_LIB_PATH ? SYSTEM_LIB_PATH : "") + "models/";
    files.imageModel = VELQON_IMAGE_MODEL_FILE;
    files.imageLabel = VELQON_IMAGE_LABEL_FILE;
    files.audioModel = VELQON_AUDIO_MODEL_FILE;
    files.audioLabel = VELQON_AUDIO_LABEL_FILE;
    return files;
}

ModelFiles ModelFiles::fromSettings(UserDefault& settings) {
    ModelFiles files = defaults();
    files.folder = settingOr(settings, kFolderKey, files.folder);
    // back() needs a non-empty text, which the default folder provides when the setting is empty.
    // readModelFile joins folder and name directly, so "data" has to become "data/".
    if (files.folder.back() != '/') files.folder += '/';
    files.imageModel = settingOr(settings, kImageModelKey, files.imageModel);
    files.imageLabel = settingOr(settings, kImageLabelKey, files.imageLabel);
    files.audioModel = settingOr(settings, kAudioModelKey, files.audioModel);
    files.audioLabel = settingOr(settings, kAudioLabelKey, files.audioLabel);
    return files;
}

bool BuiltinModels::embedded() {
#ifdef VELQON_EMBEDDED_MODELS
    return true;
#else
    return false;
#endif
}

void BuiltinModels::assign(std::string_view imageModel, std::string_view imageLabel, std::string_view audioModel,
                           std::string_view audioLabel) {
    image_model.assign(imageModel);
    image_label.assign(imageLabel);
    audio_model.assign(audioModel);
    audio_label.assign(audioLabel);
}

bool BuiltinModels::load(const ModelFiles& files) {
#ifdef VELQON_EMBEDDED_MODELS
    (void)files;
    // The length is end minus begin because a model holds zero bytes; a view made from the pointer
    // alone would stop at the first one.
    auto range = [](const char* begin, const char* end) {
        return std::string_view(begin, static_cast<size_t>(end - begin));
    };
    assign(range(velqon_image_model, velqon_image_model_end), range(velqon_image_label, velqon_image_label_end),
           range(velqon_audio_model, velqon_audio_model_end), range(velqon_audio_label, velqon_audio_label_end));
    const std::string from = "the program";
#else
    image_model = readModelFile(files.folder, files.imageModel);
    image_label = readModelFile(files.folder, files.imageLabel);
    audio_model = readModelFile(files.folder, files.audioModel);
    audio_label = readModelFile(files.folder, files.audioLabel);
    const std::string from = files.folder;
#endif
    // Both are tested before logging so that one line can name everything that is off. A usable
    // detector keeps its data even when the result is false.
    const bool object = objectDetectionAvailable();
    const bool sound = soundDetectionAvailable();
    if (!object || !sound) {
        log2("built-in models: %s%s%s detection off; put the model files in %s", object ? "" : "object",
             !object && !sound ? " and " : "", sound ? "" : "sound", from.c_str());
    }
    return object && sound;
}

bool BuiltinModels::objectDetectionAvailable() { return looksLikeModel(image_model) && !image_label.empty(); }

bool BuiltinModels::soundDetectionAvailable() { return looksLikeModel(audio_model) && !audio_label.empty(); }

std::vector<std::string> BuiltinModels::splitLabels(std::string_view list) {
    std::vector<std::string> names;
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find('\n', start);
        if (end == std::string_view::npos) end = list.size();
        // An empty line inside the list still adds a name, which keeps the later numbers right:
        // "a\n\nb" gives "a", "" and "b".
        names.emplace_back(list.substr(start, end - start));
        // After a last name without a line feed, start lands one past the size and the loop ends.
        start = end + 1;
    }
    return names;
}
