# Brings in JUCE: the tree that scripts/setup.sh obtains, or one given with -DJUCE_DIR.
set(JUCE_DIR "" CACHE PATH "An existing JUCE 8 source tree (empty: the one scripts/setup.sh obtains)")
if(NOT JUCE_DIR)
    set(JUCE_DIR "${PROJECT_SOURCE_DIR}/external/JUCE")
endif()
if(NOT EXISTS "${JUCE_DIR}/CMakeLists.txt")
    message(FATAL_ERROR "No JUCE tree at ${JUCE_DIR}: run scripts/setup.sh or pass -DJUCE_DIR=<path>")
endif()

# Debian's JUCE source has its bundled codecs and image libraries removed, so JUCE is
# built against the system's. JUCE's juceaide helper is configured in a nested build
# that only sees the environment, hence the flags go through CXXFLAGS/LDFLAGS too.
set(QUILLFEN_JUCE_SYSTEM_LIBRARY_DEFINITIONS
    JUCE_INCLUDE_ZLIB_CODE=0
    JUCE_INCLUDE_PNGLIB_CODE=0
    JUCE_INCLUDE_JPEGLIB_CODE=0
    # Nothing of ours reads FLAC or Ogg through JUCE (the renderer uses libsndfile).
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0)
foreach(definition IN LISTS QUILLFEN_JUCE_SYSTEM_LIBRARY_DEFINITIONS)
    set(ENV{CXXFLAGS} "$ENV{CXXFLAGS} -D${definition}")
endforeach()
set(ENV{LDFLAGS} "$ENV{LDFLAGS} -Wl,--no-as-needed -lz -lpng -ljpeg")

add_subdirectory("${JUCE_DIR}" "${CMAKE_BINARY_DIR}/JUCE" EXCLUDE_FROM_ALL)

find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
find_package(PkgConfig REQUIRED)

# JUCE's image code always has its JPEG loader. Debian's libjpeg.a is not
# position-independent, so scripts/setup.sh builds one that can go into the
# plug-ins: they then need no libjpeg from the system.
set(QUILLFEN_JPEG_DIR "${PROJECT_SOURCE_DIR}/external/libjpeg-turbo")
if(NOT EXISTS "${QUILLFEN_JPEG_DIR}/lib/libjpeg.a")
    message(FATAL_ERROR "No libjpeg-turbo build in ${QUILLFEN_JPEG_DIR}: run scripts/setup.sh")
endif()
add_library(quillfen_jpeg STATIC IMPORTED)
set_target_properties(quillfen_jpeg PROPERTIES
    IMPORTED_LOCATION "${QUILLFEN_JPEG_DIR}/lib/libjpeg.a"
    INTERFACE_INCLUDE_DIRECTORIES "${QUILLFEN_JPEG_DIR}/include")

# Everything a target that compiles JUCE modules needs for the system libraries.
add_library(quillfen_juce_system_libraries INTERFACE)
target_compile_definitions(quillfen_juce_system_libraries INTERFACE ${QUILLFEN_JUCE_SYSTEM_LIBRARY_DEFINITIONS})
target_link_libraries(quillfen_juce_system_libraries INTERFACE ZLIB::ZLIB PNG::PNG quillfen_jpeg)
