# Strict warnings for the project's own sources only: JUCE's module sources compile
# inside the same targets and are not ours to fix.
function(quillfen_enable_warnings)
    set_source_files_properties(${ARGN} PROPERTIES
        COMPILE_OPTIONS "-Wall;-Wextra;-Wpedantic;-Wshadow;-Wnon-virtual-dtor;-Woverloaded-virtual;-Wcast-align;-Wunused;-Wsign-compare;-Wzero-as-null-pointer-constant")
endfunction()
