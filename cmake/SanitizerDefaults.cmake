# The address sanitizer's defaults for every program of the address-sanitizer and fuzzing builds: the
# tests, their death-test and in-process children, the fuzz targets and zephra-host, however they are
# started (cmake/SanitizerDefaults.cpp.in). They are the runtime's options (the record of dynamic
# thread-local blocks, whose guess at their size crashes the leak checker at exit, is off) and the leak
# checker's suppressions.
#
# The toolkit's windowless platform keeps a few screen objects past the application's end, in every
# process that loads the module or makes a toolkit application, and PoCL keeps some of its compiler's:
# the suppressions for them (tests/support/lsan.supp) let every program end cleanly after a good run.
# PoCL's leftovers can only be named by its library, which also holds every OpenCL object; the OpenCL
# test program tracks its objects apart (see tests/support/lsan.supp), and the module makes none on a
# machine without an AMD platform.
#
# zc_add_sanitizer_defaults() links them into every executable of the project; call it once, at the end.
function(zc_add_sanitizer_defaults)
    if(NOT (ZC_SANITIZE STREQUAL "address" OR ZC_FUZZ))
        return()
    endif()
    set(ZC_LEAK_SUPPRESSIONS_FILE ${PROJECT_SOURCE_DIR}/tests/support/lsan.supp)
    file(READ ${ZC_LEAK_SUPPRESSIONS_FILE} ZC_LEAK_SUPPRESSIONS)
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                 ${ZC_LEAK_SUPPRESSIONS_FILE})
    configure_file(${PROJECT_SOURCE_DIR}/cmake/SanitizerDefaults.cpp.in
                   ${PROJECT_BINARY_DIR}/SanitizerDefaults.cpp @ONLY)
    add_library(zc_sanitizer_defaults OBJECT ${PROJECT_BINARY_DIR}/SanitizerDefaults.cpp)
    # Not instrumented: it links into the plain build tools as well, where nothing calls it.
    target_compile_options(zc_sanitizer_defaults PRIVATE -fno-sanitize=all)
    zc_collect_targets(${PROJECT_SOURCE_DIR} targets)
    foreach(t IN LISTS targets)
        get_target_property(type ${t} TYPE)
        if(type STREQUAL "EXECUTABLE")
            target_link_libraries(${t} PRIVATE zc_sanitizer_defaults)
        endif()
    endforeach()
endfunction()
