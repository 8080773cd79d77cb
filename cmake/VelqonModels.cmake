# The detection engines' built-in models and label lists. They are never part of the
# sources: the hub reads them at start from its models folder, or carries them when
# VELQON_MODELS_DIR names a folder at configure time.
set(VELQON_MODELS_DIR "" CACHE PATH "Folder whose four model files are built into the program (empty: read at start)")
set(VELQON_IMAGE_MODEL_FILE "ssd_mobilenet_v2_fpnlite_320_coco.tflite" CACHE STRING "Object detector model file name")
set(VELQON_IMAGE_LABEL_FILE "coco_labels.txt" CACHE STRING "Object detector label list file name")
set(VELQON_AUDIO_MODEL_FILE "yamnet.tflite" CACHE STRING "Sound classifier model file name")
set(VELQON_AUDIO_LABEL_FILE "yamnet_labels.txt" CACHE STRING "Sound classifier label list file name")
# Where make run, the tests and the benchmarks find the models: shared/ beside the checkout
# (or beside the folder of worktrees that holds it).
set(_dev_models "${PROJECT_SOURCE_DIR}/../shared/models")
if(NOT EXISTS "${_dev_models}" AND EXISTS "${PROJECT_SOURCE_DIR}/../../shared/models")
  set(_dev_models "${PROJECT_SOURCE_DIR}/../../shared/models")
endif()
get_filename_component(_dev_models "${_dev_models}" ABSOLUTE)
set(VELQON_DEV_MODELS_DIR "${_dev_models}" CACHE PATH "Models folder of tests and benchmarks")

# velqon_model_definitions(<target>): the default file names as the code sees them.
function(velqon_model_definitions target)
  target_compile_definitions(${target} PRIVATE
    VELQON_IMAGE_MODEL_FILE="${VELQON_IMAGE_MODEL_FILE}"
    VELQON_IMAGE_LABEL_FILE="${VELQON_IMAGE_LABEL_FILE}"
    VELQON_AUDIO_MODEL_FILE="${VELQON_AUDIO_MODEL_FILE}"
    VELQON_AUDIO_LABEL_FILE="${VELQON_AUDIO_LABEL_FILE}")
endfunction()

# velqon_embed_models(<target> <folder> <prefix>)
# Builds the four files of <folder> into <target> as read-only data. For each of
# image_model, image_label, audio_model and audio_label the symbols <prefix>_<name> and
# <prefix>_<name>_end (extern "C" const char[]) bound its bytes.
function(velqon_embed_models target folder prefix)
  get_filename_component(folder "${folder}" ABSOLUTE)
  set(_asm "/* Made by velqon_embed_models from ${folder}. */\n\t.section .rodata\n")
  set(_files)
  foreach(_pair image_model:${VELQON_IMAGE_MODEL_FILE} image_label:${VELQON_IMAGE_LABEL_FILE}
                audio_model:${VELQON_AUDIO_MODEL_FILE} audio_label:${VELQON_AUDIO_LABEL_FILE})
    string(FIND "${_pair}" ":" _colon)
    string(SUBSTRING "${_pair}" 0 ${_colon} _name)
    math(EXPR _rest "${_colon} + 1")
    string(SUBSTRING "${_pair}" ${_rest} -1 _file)
    set(_path "${folder}/${_file}")
    if(NOT EXISTS "${_path}")
      message(FATAL_ERROR "Model file ${_path} not found (VELQON_MODELS_DIR must hold the four model files)")
    endif()
    list(APPEND _files "${_path}")
    string(REPLACE "\\" "\\\\" _quoted "${_path}")
    string(REPLACE "\"" "\\\"" _quoted "${_quoted}")
    string(APPEND _asm
      "\t.global ${prefix}_${_name}\n\t.global ${prefix}_${_name}_end\n\t.balign 16\n"
      "${prefix}_${_name}:\n\t.incbin \"${_quoted}\"\n${prefix}_${_name}_end:\n")
  endforeach()
  string(APPEND _asm "\t.section .note.GNU-stack,\"\",@progbits\n")
  set(_out "${CMAKE_CURRENT_BINARY_DIR}/${prefix}_models.S")
  set(_old "")
  if(EXISTS "${_out}")
    file(READ "${_out}" _old)
  endif()
  if(NOT _old STREQUAL _asm)
    file(WRITE "${_out}" "${_asm}")
  endif()
  target_sources(${target} PRIVATE "${_out}")
  # Rebuilt when a model file changes.
  set_source_files_properties("${_out}" PROPERTIES OBJECT_DEPENDS "${_files}")
endfunction()
