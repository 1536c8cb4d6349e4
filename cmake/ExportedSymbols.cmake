# A plug-in binary shares one process with the host and every other plug-in, so
# it exports its format's entry points and nothing else: no clashes with another
# binary's symbols, and nothing for the format's linters to flag. Template code
# from the standard library keeps default visibility whatever the compile flags
# say, hence a linker version script on top of hidden visibility.
# The version script is a GNU/ELF linker feature; other platforms keep hidden visibility only.
function(quillfen_export_only target)
    if(APPLE OR WIN32)
        return()
    endif()
    set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}.exports")
    list(JOIN ARGN "; " symbols)
    file(WRITE "${script}" "{\n  global: ${symbols};\n  local: *;\n};\n")
    target_link_options(${target} PRIVATE "LINKER:--version-script=${script}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${script}")
endfunction()
