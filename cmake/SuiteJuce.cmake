# Debian's JUCE 7.0.5, built from a patched copy of its module tree.
#
# At configure time Debian's modules are copied into the build folder and the patch files in
# cmake/juce-patches/ are applied to the copy (each patch names the upstream change it carries).
# The copy is then registered as the juce:: modules in place of the system ones, so every JUCE
# source the suite compiles, on Linux and in the Windows cross-build, is the patched one. Debian's
# CMake helpers and its juceaide binary are used as they are.

set(SUITE_JUCE_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake/JUCE-7.0.5 CACHE PATH "Debian's JUCE CMake helpers")
set(SUITE_JUCE_SYSTEM_MODULES_DIR /usr/share/juce/modules CACHE PATH "Debian's JUCE module tree")
set(SUITE_JUCEAIDE /usr/lib/x86_64-linux-gnu/juce/juceaide CACHE FILEPATH "Debian's juceaide")

foreach(required ${SUITE_JUCE_CMAKE_DIR}/JUCEUtils.cmake ${SUITE_JUCE_SYSTEM_MODULES_DIR}/juce_core ${SUITE_JUCEAIDE})
    if(NOT EXISTS ${required})
        message(FATAL_ERROR "JUCE: ${required} is missing (scripts/install-deps installs juce-modules-source)")
    endif()
endforeach()

file(GLOB SUITE_JUCE_PATCHES ${CMAKE_CURRENT_LIST_DIR}/juce-patches/*.patch)
list(SORT SUITE_JUCE_PATCHES)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${SUITE_JUCE_PATCHES})

# The copy is made anew whenever the patches (or the system tree's place) change.
set(suite_juce_fingerprint "${SUITE_JUCE_SYSTEM_MODULES_DIR}")
foreach(patchFile ${SUITE_JUCE_PATCHES})
    file(SHA256 ${patchFile} patchHash)
    string(APPEND suite_juce_fingerprint "\n${patchFile} ${patchHash}")
endforeach()

set(SUITE_JUCE_MODULES_DIR ${CMAKE_BINARY_DIR}/juce-patched/modules)
set(suite_juce_stamp ${CMAKE_BINARY_DIR}/juce-patched/applied-patches)
set(suite_juce_applied "")
if(EXISTS ${suite_juce_stamp})
    file(READ ${suite_juce_stamp} suite_juce_applied)
endif()

if(NOT suite_juce_applied STREQUAL suite_juce_fingerprint OR NOT EXISTS ${SUITE_JUCE_MODULES_DIR}/juce_core)
    find_program(SUITE_PATCH_PROGRAM patch REQUIRED)
    file(REMOVE_RECURSE ${CMAKE_BINARY_DIR}/juce-patched)
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/juce-patched)
    file(COPY ${SUITE_JUCE_SYSTEM_MODULES_DIR}/ DESTINATION ${SUITE_JUCE_MODULES_DIR})
    foreach(patchFile ${SUITE_JUCE_PATCHES})
        # --binary: the module files keep their own line endings (several are CRLF), and so do the patches.
        execute_process(COMMAND ${SUITE_PATCH_PROGRAM} --binary --forward --batch -p1 -i ${patchFile}
                        WORKING_DIRECTORY ${SUITE_JUCE_MODULES_DIR}
                        RESULT_VARIABLE patchResult
                        OUTPUT_VARIABLE patchOutput
                        ERROR_VARIABLE patchOutput)
        if(NOT patchResult EQUAL 0)
            file(REMOVE_RECURSE ${CMAKE_BINARY_DIR}/juce-patched)
            message(FATAL_ERROR "JUCE: ${patchFile} does not apply:\n${patchOutput}")
        endif()
    endforeach()
    file(WRITE ${suite_juce_stamp} "${suite_juce_fingerprint}")
    list(LENGTH SUITE_JUCE_PATCHES patchCount)
    message(STATUS "JUCE: ${patchCount} patches applied to a copy of ${SUITE_JUCE_SYSTEM_MODULES_DIR}")
endif()

if(NOT TARGET juce::juceaide)
    add_executable(juce::juceaide IMPORTED)
    set_target_properties(juce::juceaide PROPERTIES IMPORTED_LOCATION ${SUITE_JUCEAIDE})
endif()

set(JUCE_MODULES_DIR ${SUITE_JUCE_MODULES_DIR} CACHE INTERNAL "The path to JUCE modules")
include(${SUITE_JUCE_CMAKE_DIR}/JUCEModuleSupport.cmake)
include(${SUITE_JUCE_CMAKE_DIR}/JUCEUtils.cmake)

foreach(module
        juce_audio_basics juce_audio_devices juce_audio_formats juce_audio_plugin_client juce_audio_processors
        juce_audio_utils juce_core juce_data_structures juce_events juce_graphics juce_gui_basics juce_gui_extra)
    juce_add_module(${SUITE_JUCE_MODULES_DIR}/${module} ALIAS_NAMESPACE juce)
endforeach()
