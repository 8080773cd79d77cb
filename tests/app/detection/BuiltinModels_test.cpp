/*
 * Checks how the detection models and label lists get into the four process-wide strings
 * image_model, image_label, audio_model and audio_label, and what happens when they don't.
 * BuiltinModels::load fills the strings from a folder or from data linked into the program, assign
 * sets them directly, and splitLabels turns a list into names whose position is the class id.
 * Because the strings outlive a test, the fixture empties them in TearDown, and plain tests that
 * load do so themselves as their last step. The settings tests at the end cover how ModelFiles
 * picks the folder and file names.
 */
#include "app/detection/BuiltinModels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/foundation/FileUtils.h"
#include "core/foundation/Globals.h"
#include "core/foundation/UserDefault.h"
#include "tests/support/MemoryFileOps.h"
#include "tests/support/ScratchDir.h"

// The copy of the models folder that this test program carries built in.
extern "C" {
// The arrays have no size here, so the length comes from the matching end symbol, whose address
// lies one past the last byte. Searching for a terminator would not work, as the models contain
// zero bytes.
extern const char velqon_test_image_model[], velqon_test_image_model_end[];
extern const char velqon_test_image_label[], velqon_test_image_label_end[];
extern const char velqon_test_audio_model[], velqon_test_audio_model_end[];
extern const char velqon_test_audio_label[], velqon_test_audio_label_end[];
}

namespace {

// File names are appended to this text with no separator, so the configured value has to end in a
// slash.
const std::string kModels = VELQON_TEST_MODELS_DIR;

// The view doesn't own its bytes. That is fine for the linked arrays, which live as long as the
// program.
std::string_view bytes(const char* begin, const char* end) {
    return std::string_view(begin, static_cast<size_t>(end - begin));
}

// Keeps the default file names and swaps the folder alone, so a renamed default shows up here as a
// failed load.
ModelFiles devFiles() {
    ModelFiles files = ModelFiles::defaults();
    files.folder = kModels;
    return files;
}

std::string readFile(const std::string& path) { return FileUtils::getInstance()->getStringFromFile(path); }

// Loads the globals for one test and empties them after, so no test sees another's.
class LoadedModels : public testing::Test {
protected:
    // A failed assertion in SetUp makes GoogleTest skip the test body, so no label row is looked
    // up in an empty list. TearDown still runs.
    void SetUp() override { ASSERT_TRUE(BuiltinModels::load(devFiles())) << "models missing in " << kModels; }
    // This also drops the linked copy that the whole-file test assigns halfway through its body.
    void TearDown() override { BuiltinModels::assign({}, {}, {}, {}); }
};

// ---- label lists, as the engines split them ----

struct LabelRow {
    // Zero-based index into the split list, which is the class id, not a line number as an editor
    // counts it.
    size_t line;
    const char* name;
};

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages. It has to
// stay in the namespace of LabelRow, or the raw bytes of the struct are printed.
void PrintTo(const LabelRow& c, std::ostream* os) { *os << "line " << c.line << " " << c.name; }

// The first base loads the globals and the second supplies GetParam. A separate class for each
// list lets each have its own table of rows.
class ObjectLabelRow : public LoadedModels, public testing::WithParamInterface<LabelRow> {};

TEST_P(ObjectLabelRow, StandsOnItsLine) {
    const auto names = BuiltinModels::splitLabels(image_label);
    // The size is asserted before the index is used, since operator[] on a vector has no range
    // check. Ids 0 to 90 make 91 entries, and the table's highest row is 90.
    ASSERT_EQ(names.size(), 91u);
    EXPECT_EQ(names[GetParam().line], GetParam().name);
}

// Builds a test name from letters, digits and underscores, as GoogleTest requires. Row 19 "Crying,
// sobbing" becomes Line19_Crying__sobbing, the comma and the space giving one underscore each. The
// line number keeps names distinct even if two labels turn into the same text.
std::string rowName(const testing::TestParamInfo<LabelRow>& info) {
    std::string name = "Line" + std::to_string(info.param.line) + "_";
    // The cast matters because isalnum is undefined for a negative char value.
    for (const char* c = info.param.name; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

// The rows that the object engine and the detection service name.
INSTANTIATE_TEST_SUITE_P(NamedRows, ObjectLabelRow,
                         testing::Values(LabelRow{1, "person"}, LabelRow{2, "bicycle"}, LabelRow{3, "car"},
                                         LabelRow{4, "motorcycle"}, LabelRow{6, "bus"}, LabelRow{8, "truck"},
                                         LabelRow{16, "bird"}, LabelRow{17, "cat"}, LabelRow{18, "dog"},
                                         LabelRow{19, "horse"}, LabelRow{20, "sheep"}, LabelRow{21, "cow"},
                                         LabelRow{23, "bear"}, LabelRow{89, "hair drier"},
                                         LabelRow{90, "toothbrush"}),
                         rowName);

// The list keeps a row for ids without a class, so that index and id stay equal. Eleven of the 91
// rows are placeholders, which leaves 80 real names. Dropping one would move the names after it:
// without row 12, the bird of row 16 would be found at 15.
TEST_F(LoadedModels, ObjectListHoldsThePlaceholderExactlyAtTheUnusedIds) {
    const auto names = BuiltinModels::splitLabels(image_label);
    std::vector<size_t> placeholders;
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == "???") placeholders.push_back(i);
    EXPECT_EQ(placeholders, (std::vector<size_t>{0, 12, 26, 29, 30, 45, 66, 68, 69, 71, 83}));
}

class SoundLabelRow : public LoadedModels, public testing::WithParamInterface<LabelRow> {};

TEST_P(SoundLabelRow, StandsOnItsLine) {
    const auto names = BuiltinModels::splitLabels(audio_label);
    // Ids run from 0 to 520, and the table below reaches the last of them.
    ASSERT_EQ(names.size(), 521u);
    EXPECT_EQ(names[GetParam().line], GetParam().name);
}

// The crying, barking and siren groups and the ignored classes of the detection service.
INSTANTIATE_TEST_SUITE_P(
    NamedRows, SoundLabelRow,
    testing::Values(LabelRow{0, "Speech"}, LabelRow{19, "Crying, sobbing"}, LabelRow{20, "Baby cry, infant cry"},
                    LabelRow{59, "Heart sounds, heartbeat"}, LabelRow{67, "Animal"},
                    LabelRow{68, "Domestic animals, pets"}, LabelRow{69, "Dog"}, LabelRow{70, "Bark"},
                    LabelRow{75, "Whimper (dog)"}, LabelRow{117, "Canidae, dogs, wolves"}, LabelRow{304, "Car alarm"},
                    LabelRow{382, "Alarm"}, LabelRow{390, "Siren"}, LabelRow{393, "Smoke detector, smoke alarm"},
                    LabelRow{394, "Fire alarm"}, LabelRow{494, "Silence"}, LabelRow{500, "Inside, small room"},
                    LabelRow{501, "Inside, large room or hall"}, LabelRow{502, "Inside, public space"},
                    LabelRow{503, "Outside, urban or manmade"}, LabelRow{504, "Outside, rural or natural"},
                    LabelRow{520, "Field recording"}),
    rowName);

TEST_F(LoadedModels, SoundNamesAreUniqueAndAtMostFortyCharacters) {
    const auto names = BuiltinModels::splitLabels(audio_label);
    // The set folds duplicates together, so a repeated name in a list of 521 would give 520 or
    // less. The list's length itself is asserted by the row tests.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 521u);
    size_t longest = 0;
    for (const auto& name : names) longest = std::max(longest, name.size());
    // An exact match, so it fails both for a longer name and when the 40-character one goes away.
    // The size counts bytes.
    EXPECT_EQ(longest, 40u);
}

// These properties matter because splitLabels doesn't tidy its input: a carriage return would stay
// at the end of the name, and an empty line would become a name and shift the ids after it.
TEST_F(LoadedModels, ListsAreLineFeedTerminatedWithoutCarriageReturnsOrEmptyLines) {
    for (const std::string* list : {&image_label, &audio_label}) {
        ASSERT_FALSE(list->empty());
        EXPECT_EQ(list->back(), '\n');
        EXPECT_EQ(list->find('\r'), std::string::npos);
        EXPECT_EQ(list->find("\n\n"), std::string::npos);
    }
}

struct SplitCase {
    const char* name;
    std::string list;
    std::vector<std::string> names;
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

// Needs no loaded models, since splitLabels works on the text it is given.
class SplitLabels : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitLabels, GivesTheLinesInOrder) { EXPECT_EQ(BuiltinModels::splitLabels(GetParam().list), GetParam().names); }

// A line feed ends a name, and text after the last one counts as a name if there is any. So
// "a\nb\n" and "a\nb" both give two names, a lone line feed gives one empty name, and empty text
// gives none.
INSTANTIATE_TEST_SUITE_P(Shapes, SplitLabels,
                         testing::Values(SplitCase{"Empty", "", {}}, SplitCase{"FinalLineFeedAddsNoName", "a\nb\n", {"a", "b"}},
                                         SplitCase{"LastLineWithoutLineFeed", "a\nb", {"a", "b"}},
                                         SplitCase{"CarriageReturnStays", "a\r\nb\n", {"a\r", "b"}},
                                         SplitCase{"EmptyLineInsideIsAName", "a\n\nb\n", {"a", "", "b"}},
                                         SplitCase{"OnlyALineFeed", "\n", {""}}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the model bytes ----

std::string_view fromGlobals(const std::string& fileName) {
    // Compares against three names and treats whatever is left as the audio labels, so callers
    // must pass one of the four file names. The result is a view into a global and goes stale once
    // that global is assigned again.
    if (fileName == VELQON_IMAGE_MODEL_FILE) return image_model;
    if (fileName == VELQON_IMAGE_LABEL_FILE) return image_label;
    if (fileName == VELQON_AUDIO_MODEL_FILE) return audio_model;
    return audio_label;
}

class WholeModelFile : public LoadedModels, public testing::WithParamInterface<const char*> {};

// The globals and the built-in copy hold every byte of each file, zero bytes included.
TEST_P(WholeModelFile, IsHeldByteForByteFromTheFolderAndBuiltIn) {
    const std::string name = GetParam();
    const std::string onDisk = readFile(kModels + name);
    // Compares with the size the file system reports, so a read that stopped at a zero byte can't
    // pass as the reference for the checks below.
    ASSERT_EQ(onDisk.size(), std::filesystem::file_size(kModels + name));
    // The comparison sits inside EXPECT_TRUE because EXPECT_EQ would print both binary texts on a
    // mismatch. The message gives the size instead.
    EXPECT_TRUE(fromGlobals(name) == onDisk) << name << ": " << fromGlobals(name).size() << " bytes";

    // Overwrites what the fixture loaded with the linked copy. The check after it calls
    // fromGlobals again, as the earlier view no longer counts.
    BuiltinModels::assign(bytes(velqon_test_image_model, velqon_test_image_model_end),
                          bytes(velqon_test_image_label, velqon_test_image_label_end),
                          bytes(velqon_test_audio_model, velqon_test_audio_model_end),
                          bytes(velqon_test_audio_label, velqon_test_audio_label_end));
    EXPECT_TRUE(fromGlobals(name) == onDisk) << name << " built in: " << fromGlobals(name).size() << " bytes";
}

INSTANTIATE_TEST_SUITE_P(Files, WholeModelFile,
                         testing::Values(VELQON_IMAGE_MODEL_FILE, VELQON_IMAGE_LABEL_FILE, VELQON_AUDIO_MODEL_FILE,
                                         VELQON_AUDIO_LABEL_FILE),
                         [](const auto& info) {
                             // File names hold dots, which a test name may not, so "a.txt" would
                             // become "a_txt".
                             std::string n = info.param;
                             for (char& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

TEST_F(LoadedModels, ModelsCarryTheFileIdentifierAndZeroBytes) {
    for (const std::string* model : {&image_model, &audio_model}) {
        // Guards the substr below, which throws if it starts beyond the end of the string.
        ASSERT_GT(model->size(), 8u);
        // A TensorFlow Lite model is a FlatBuffer, whose four-byte identifier follows the
        // four-byte root offset and so takes up bytes 4 to 7.
        EXPECT_EQ(model->substr(4, 4), "TFL3");
        EXPECT_NE(model->find('\0'), std::string::npos);
    }
    EXPECT_TRUE(BuiltinModels::objectDetectionAvailable());
    EXPECT_TRUE(BuiltinModels::soundDetectionAvailable());
}

// Only a build configured with VELQON_MODELS_DIR carries the models; it then needs no folder.
TEST(BuiltinModelsProgram, LoadsFromItselfOnlyWhenConfiguredSo) {
    // With nothing in the folder, a complete load can come only from data inside the program.
    ScratchDir empty;
    ModelFiles files = ModelFiles::defaults();
    // The slash has to be added by hand, because the folder is put directly in front of each file
    // name.
    files.folder = empty.path().string() + "/";
    // Keeps the load's messages out of the test output. GoogleTest allows one capture of stdout at
    // a time, so it is ended right after the call.
    testing::internal::CaptureStdout();
    const bool complete = BuiltinModels::load(files);
    testing::internal::GetCapturedStdout();
#ifdef VELQON_TEST_PROGRAM_MODELS_DIR
    EXPECT_TRUE(BuiltinModels::embedded());
    EXPECT_TRUE(complete);
    EXPECT_TRUE(audio_model == readFile(std::string(VELQON_TEST_PROGRAM_MODELS_DIR) + "/" + VELQON_AUDIO_MODEL_FILE));
    EXPECT_TRUE(image_label == readFile(std::string(VELQON_TEST_PROGRAM_MODELS_DIR) + "/" + VELQON_IMAGE_LABEL_FILE));
#else
    EXPECT_FALSE(BuiltinModels::embedded());
    EXPECT_FALSE(complete);
    EXPECT_EQ(audio_model, "");
#endif
    // There is no fixture here to empty the globals, so the test does it.
    BuiltinModels::assign({}, {}, {}, {});
}

// ---- missing files ----

TEST(MissingModels, LeaveEmptyTextsLogOnceEachAndTurnDetectionOff) {
    if (BuiltinModels::embedded()) GTEST_SKIP() << "this build carries its models and reads no folder";
    ScratchDir folder;
    // Just the audio pair is copied, so one detector can work while the other has neither of its
    // files.
    std::filesystem::copy_file(kModels + VELQON_AUDIO_MODEL_FILE, folder / VELQON_AUDIO_MODEL_FILE);
    std::filesystem::copy_file(kModels + VELQON_AUDIO_LABEL_FILE, folder / VELQON_AUDIO_LABEL_FILE);
    ModelFiles files = ModelFiles::defaults();
    files.folder = folder.path().string() + "/";

    testing::internal::CaptureStdout();
    const bool complete = BuiltinModels::load(files);
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_FALSE(complete);
    EXPECT_EQ(image_model, "");
    EXPECT_EQ(image_label, "");
    EXPECT_EQ(audio_model.substr(4, 4), "TFL3");
    EXPECT_FALSE(BuiltinModels::objectDetectionAvailable());
    EXPECT_TRUE(BuiltinModels::soundDetectionAvailable());
    // Counts occurrences by searching again from one character after each hit, until find reports
    // npos.
    auto count = [&out](const std::string& text) {
        size_t n = 0;
        for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count(files.folder + VELQON_IMAGE_MODEL_FILE + " is missing"), 1u) << out;
    EXPECT_EQ(count(files.folder + VELQON_IMAGE_LABEL_FILE + " is missing"), 1u) << out;
    // Together with the two full-path checks above, a total of two shows that the audio files
    // aren't reported.
    EXPECT_EQ(count("is missing"), 2u) << out;
    // Two files are missing but the detector is reported off once, not once per file.
    EXPECT_EQ(count("object detection off"), 1u) << out;
    // The log contains the folder's path, so this also relies on the scratch path not containing
    // the word.
    EXPECT_EQ(count("sound"), 0u) << out;
    BuiltinModels::assign({}, {}, {}, {});
}

TEST(MissingModels, AFileThatIsNoModelLeavesItsDetectorOff) {
    if (BuiltinModels::embedded()) GTEST_SKIP() << "this build carries its models and reads no folder";
    ScratchDir folder;
    for (const char* name : {VELQON_IMAGE_LABEL_FILE, VELQON_AUDIO_MODEL_FILE, VELQON_AUDIO_LABEL_FILE})
        std::filesystem::copy_file(kModels + name, folder / name);
    // These 18 bytes have "a mo" at the place where the real models carry TFL3.
    folder.write(VELQON_IMAGE_MODEL_FILE, "not a model at all");
    ModelFiles files = ModelFiles::defaults();
    files.folder = folder.path().string() + "/";
    testing::internal::CaptureStdout();
    // The four files exist, yet the load reports failure, so a true result means more than that
    // the files were found.
    EXPECT_FALSE(BuiltinModels::load(files));
    testing::internal::GetCapturedStdout();
    // The text stays in the global although its detector is off. Callers have to ask
    // objectDetectionAvailable and can't go by whether the string is empty.
    EXPECT_EQ(image_model, "not a model at all");
    EXPECT_FALSE(BuiltinModels::objectDetectionAvailable());
    EXPECT_TRUE(BuiltinModels::soundDetectionAvailable());
    BuiltinModels::assign({}, {}, {}, {});
}

// ---- settings ----

TEST(ModelFilesSettings, DefaultToTheLibraryFolderAndTheShippedNames) {
    // A writable array, because SYSTEM_LIB_PATH is a plain char pointer and can't take a string
    // literal.
    char lib[] = "/opt/velqon/hub-libs/";
    char* saved = SYSTEM_LIB_PATH;
    SYSTEM_LIB_PATH = lib;
    MemoryFileOps memory;
    UserDefault settings("", memory);
    const ModelFiles files = ModelFiles::fromSettings(settings);
    // Restored before the checks, so the global doesn't keep pointing into this function's stack
    // after the test.
    SYSTEM_LIB_PATH = saved;
    EXPECT_EQ(files.folder, "/opt/velqon/hub-libs/models/");
    EXPECT_EQ(files.imageModel, "ssd_mobilenet_v2_fpnlite_320_coco.tflite");
    EXPECT_EQ(files.imageLabel, "coco_labels.txt");
    EXPECT_EQ(files.audioModel, "yamnet.tflite");
    EXPECT_EQ(files.audioLabel, "yamnet_labels.txt");
}

TEST(ModelFilesSettings, KeysOverrideEachNameAndTheFolderGainsItsSlash) {
    MemoryFileOps memory;
    UserDefault settings("", memory);
    settings.setStringForKey(ModelFiles::kFolderKey, "/srv/models");
    settings.setStringForKey(ModelFiles::kImageModelKey, "detect.tflite");
    // A key that is set but empty counts as not set, so the default label name is expected below.
    // The image label key isn't written at all and gives its default too.
    settings.setStringForKey(ModelFiles::kAudioLabelKey, "");
    const ModelFiles files = ModelFiles::fromSettings(settings);
    EXPECT_EQ(files.folder, "/srv/models/");
    EXPECT_EQ(files.imageModel, "detect.tflite");
    EXPECT_EQ(files.imageLabel, "coco_labels.txt");
    EXPECT_EQ(files.audioLabel, "yamnet_labels.txt");
}

}  // namespace
