# The Rubber Band Library: by default the pinned static build that
# scripts/setup.sh makes (with FFTW and libspeexdsp linked statically too), so
# the voices run on the version their timing is measured on, wherever the
# plug-in is copied. Distribution packagers may link the system's instead.
option(QUILLFEN_SYSTEM_RUBBERBAND "Link the system's shared Rubber Band Library instead of the pinned static build" OFF)
set(QUILLFEN_RUBBERBAND_VERSION 3.3.0)

add_library(quillfen_rubberband INTERFACE)

if(QUILLFEN_SYSTEM_RUBBERBAND)
    pkg_check_modules(RUBBERBAND REQUIRED IMPORTED_TARGET rubberband>=3.0)
    if(NOT RUBBERBAND_VERSION VERSION_EQUAL QUILLFEN_RUBBERBAND_VERSION)
        message(WARNING "The system's Rubber Band Library is ${RUBBERBAND_VERSION}; the voices' timing is "
                        "verified on ${QUILLFEN_RUBBERBAND_VERSION}: run the voice tests before shipping this build")
    endif()
    # The system's library plans with the process's shared FFTW, whose
    # double-precision planner source/FftPlanning.cpp makes thread-safe.
    pkg_check_modules(FFTW3 REQUIRED IMPORTED_TARGET fftw3)
    find_library(QUILLFEN_FFTW3_THREADS_LIBRARY NAMES fftw3_threads REQUIRED)
    target_link_libraries(quillfen_rubberband INTERFACE
        PkgConfig::RUBBERBAND "${QUILLFEN_FFTW3_THREADS_LIBRARY}" PkgConfig::FFTW3)
    target_compile_definitions(quillfen_rubberband INTERFACE QUILLFEN_SYSTEM_RUBBERBAND=1)
    return()
endif()

# Another build of the same version may be named, e.g. one without our patches
# to render reference output from (tools/voicediff).
set(QUILLFEN_RUBBERBAND_PREFIX "${PROJECT_SOURCE_DIR}/external/rubberband" CACHE PATH
    "Where scripts/setup.sh installed the pinned Rubber Band Library")
set(prefix "${QUILLFEN_RUBBERBAND_PREFIX}")
set(header "${prefix}/include/rubberband/RubberBandStretcher.h")
if(NOT EXISTS "${header}" OR NOT EXISTS "${prefix}/lib/librubberband.a")
    message(FATAL_ERROR "No Rubber Band Library build in ${prefix}: run scripts/setup.sh")
endif()
file(STRINGS "${header}" version_line REGEX "^#define RUBBERBAND_VERSION \"[0-9.]+\"")
string(REGEX MATCH "[0-9.]+" version "${version_line}")
if(NOT version VERSION_EQUAL QUILLFEN_RUBBERBAND_VERSION)
    message(FATAL_ERROR "The Rubber Band Library in ${prefix} is ${version}, not ${QUILLFEN_RUBBERBAND_VERSION}: "
                        "run scripts/setup.sh again")
endif()

# Full paths to the archives: a plain -lfftw3 would pick the shared library.
find_library(QUILLFEN_FFTW3_ARCHIVE NAMES libfftw3.a REQUIRED)
find_library(QUILLFEN_SPEEXDSP_ARCHIVE NAMES libspeexdsp.a REQUIRED)
# glibc's vector maths, which our patched build calls for its phase conversions.
find_library(QUILLFEN_MVEC_ARCHIVE NAMES libmvec.a REQUIRED)
target_include_directories(quillfen_rubberband SYSTEM INTERFACE "${prefix}/include")
target_link_libraries(quillfen_rubberband INTERFACE
    "${prefix}/lib/librubberband.a" "${QUILLFEN_FFTW3_ARCHIVE}" "${QUILLFEN_SPEEXDSP_ARCHIVE}" "${QUILLFEN_MVEC_ARCHIVE}" m)
