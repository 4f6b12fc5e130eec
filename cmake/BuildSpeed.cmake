# What keeps the sanitizer builds of the test command short (measured on two cores; see the README):
#
# - Sanitizer builds carry line tables only (-g1): a report still names file and line, and the compiler
#   skips the variable tracking that full debug information costs on the large test functions.
# - Test code is compiled with -O1 in sanitizer builds: optimising the tests' own bodies (thousands of
#   assertion expansions under the sanitizers' instrumentation) was most of the build, while the time
#   the tests run is spent in the libraries, which keep the build type's optimisation.
# - The heavy headers (the toolkit's widgets, GoogleTest) are precompiled once per kind of target and
#   shared by every target of that kind.
# - Test sources are compiled a few at a time in one translation unit (unity batches): the headers,
#   templates and inline functions they share are parsed, instantiated and optimised once per batch
#   instead of once per file. A test file that cannot share a unit (file-local names another test file
#   of its binary also defines) says so with SKIP_UNITY_BUILD_INCLUSION. The sanitizer builds compile
#   the project's libraries and tools in batches too (the release build keeps one unit per file, as
#   its benchmarks measured it), all but the host tool's (see below).
#
# zc_apply_build_speedups() goes through every target of the project; call it once, at the end.

option(ZC_PRECOMPILED_HEADERS "Precompile the heavy toolkit and test headers" ON)
option(ZC_UNITY_TESTS "Compile the test sources in unity batches" ON)
set(ZC_UNITY_TEST_BATCH 8 CACHE STRING "Test sources per unity batch")
set(ZC_UNITY_LIBRARIES OFF)
if(NOT ZC_SANITIZE STREQUAL "")
    set(ZC_UNITY_LIBRARIES ON)
endif()

set(ZC_TEST_OPTIMISATION "")
if(NOT ZC_SANITIZE STREQUAL "" OR ZC_FUZZ)
    add_compile_options(-g1)
    set(ZC_TEST_OPTIMISATION -O1)
endif()

set(ZC_PCH_STD <algorithm> <atomic> <cmath> <cstdint> <cstring> <functional> <memory> <string> <vector>)
set(ZC_PCH_TOOLKIT
    <QAction> <QApplication> <QCheckBox> <QComboBox> <QCoreApplication> <QDialog> <QDialogButtonBox> <QDir>
    <QFrame> <QGraphicsRectItem> <QGraphicsScene> <QGraphicsView> <QGridLayout> <QGroupBox> <QHBoxLayout>
    <QImage> <QLabel> <QLineEdit> <QMenu> <QMessageBox> <QMouseEvent> <QPainter> <QPlainTextEdit> <QPointer>
    <QPushButton> <QRadioButton> <QScrollBar> <QSettings> <QSlider> <QString> <QStyle> <QTabWidget>
    <QTimer> <QToolButton> <QVBoxLayout> <QWidget>)
set(ZC_PCH_TEST <gtest/gtest.h>)
set(ZC_PCH_TOOLKIT_TEST <QSignalSpy> <QTest>)

function(zc_collect_targets dir out)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(sub IN LISTS subdirs)
        zc_collect_targets(${sub} more)
        list(APPEND targets ${more})
    endforeach()
    set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Whether a target reaches the library `lib` (a toolkit module) through the libraries it links, directly
# or through the project's own libraries.
function(zc_reaches target lib out)
    set(seen "")
    set(pending ${target})
    set(result OFF)
    while(pending)
        list(POP_FRONT pending t)
        if(t IN_LIST seen)
            continue()
        endif()
        list(APPEND seen ${t})
        if(t STREQUAL lib)
            set(result ON)
            break()
        endif()
        if(TARGET ${t})
            get_target_property(imported ${t} IMPORTED)
            if(NOT imported)
                get_target_property(libs ${t} LINK_LIBRARIES)
                get_target_property(ilibs ${t} INTERFACE_LINK_LIBRARIES)
                foreach(l IN LISTS libs ilibs)
                    if(l AND NOT l MATCHES "^\\$<" AND NOT l MATCHES "-NOTFOUND$")
                        list(APPEND pending ${l})
                    endif()
                endforeach()
            endif()
        endif()
    endwhile()
    set(${out} ${result} PARENT_SCOPE)
endfunction()

# The target that builds one kind of precompiled header for every target of that kind: the targets of
# a kind share their compiler flags, and GCC checks at each use that the header still fits.
function(zc_pch_owner kind out)
    set(owner zc_pch_${kind})
    if(NOT TARGET ${owner})
        set(source ${CMAKE_BINARY_DIR}/pch/${kind}.cpp)
        if(kind MATCHES "test")
            file(CONFIGURE OUTPUT ${source} CONTENT "int main() { return 0; }\n")
            add_executable(${owner} EXCLUDE_FROM_ALL ${source})
            target_link_libraries(${owner} PRIVATE GTest::gtest)
            target_compile_options(${owner} PRIVATE ${ZC_TEST_OPTIMISATION})
        else()
            file(CONFIGURE OUTPUT ${source} CONTENT "\n")
            add_library(${owner} STATIC EXCLUDE_FROM_ALL ${source})
        endif()
        set(headers ${ZC_PCH_STD})
        if(kind MATCHES "toolkit")
            target_link_libraries(${owner} PRIVATE Qt5::Widgets)
            list(APPEND headers ${ZC_PCH_TOOLKIT})
        elseif(kind STREQUAL "core_test")
            # The toolkit's core module brings its flags (position-independent code) to the tests that
            # reach it through the profile library.
            target_link_libraries(${owner} PRIVATE Qt5::Core)
        endif()
        if(kind MATCHES "test")
            list(APPEND headers ${ZC_PCH_TEST})
        endif()
        if(kind STREQUAL "toolkit_test")
            target_link_libraries(${owner} PRIVATE Qt5::Test Qt5::Network)
            list(APPEND headers ${ZC_PCH_TOOLKIT_TEST})
        endif()
        target_precompile_headers(${owner} PRIVATE ${headers})
    endif()
    set(${out} ${owner} PARENT_SCOPE)
endfunction()

function(zc_apply_build_speedups)
    # The owners of the shared headers link the toolkit and GoogleTest from here.
    find_package(Qt5 REQUIRED COMPONENTS Core Widgets Network)
    if(TARGET GTest::gtest)
        find_package(Qt5 REQUIRED COMPONENTS Test)
    endif()
    zc_collect_targets(${PROJECT_SOURCE_DIR} targets)
    foreach(t IN LISTS targets)
        get_target_property(dir ${t} SOURCE_DIR)
        file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${dir})
        set(is_test OFF)
        if(rel MATCHES "^tests")
            set(is_test ON)
        endif()
        get_target_property(type ${t} TYPE)
        if(NOT type MATCHES "^(STATIC_LIBRARY|EXECUTABLE|MODULE_LIBRARY|SHARED_LIBRARY)$")
            continue()
        endif()
        get_target_property(sources ${t} SOURCES)
        list(FILTER sources INCLUDE REGEX "\\.cpp$")
        if(NOT sources)
            continue()
        endif()
        # The host tool's sources stay one object each where the check of its write routes runs
        # (tools/host/check-writes.sh): it reads what each source calls from that source's own object.
        set(per_source OFF)
        if(rel MATCHES "^tools/host(/|$)" AND NOT ZC_CONCURRENCY_ONLY)
            set(per_source ON)
        endif()
        if(NOT is_test AND ZC_UNITY_LIBRARIES AND NOT per_source)
            set_target_properties(${t} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 4)
        endif()
        if(is_test)
            target_compile_options(${t} PRIVATE ${ZC_TEST_OPTIMISATION})
            if(ZC_UNITY_TESTS)
                set_target_properties(${t} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ZC_UNITY_TEST_BATCH})
                # A fixture in a test file's anonymous namespace is that file's own; in a batch the file is
                # an included one, where the compiler takes such a type for a header's mistake.
                target_compile_options(${t} PRIVATE -Wno-subobject-linkage)
            endif()
        endif()
        if(NOT ZC_PRECOMPILED_HEADERS)
            continue()
        endif()
        # The test binaries and the project's own toolkit libraries; the few support libraries and tools
        # parse their headers themselves.
        zc_reaches(${t} Qt5::Widgets widgets)
        set(kind "")
        if(is_test AND type STREQUAL "EXECUTABLE")
            zc_reaches(${t} Qt5::Core core)
            if(widgets)
                # Every toolkit test binary shares the toolkit test header, built with the modules the
                # editor's tests reach (their macros must match).
                target_link_libraries(${t} PRIVATE Qt5::Test Qt5::Network)
                set(kind toolkit_test)
            elseif(core)
                set(kind core_test)
            else()
                set(kind test)
            endif()
        elseif(rel MATCHES "^src" AND type STREQUAL "STATIC_LIBRARY" AND widgets)
            set(kind toolkit)
        endif()
        if(kind)
            zc_pch_owner(${kind} owner)
            target_precompile_headers(${t} REUSE_FROM ${owner})
        endif()
    endforeach()
endfunction()
