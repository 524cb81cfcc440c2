# Build helpers shared by the suite's JUCE products (Quillotone, Tavelin, Sorvande).
#
# JUCE's modules are compiled once into a static library that every product, its tests and its
# programs link; each product's own code is a further static library, so the plug-in, the
# standalone program and the tests all run the very same objects.

set(SUITE_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})

# The JUCE module set every product uses.
set(SUITE_JUCE_MODULES
    juce::juce_audio_utils
    juce::juce_audio_processors
    juce::juce_audio_devices
    juce::juce_audio_formats
    juce::juce_audio_basics
    juce::juce_gui_extra
    juce::juce_gui_basics
    juce::juce_graphics
    juce::juce_events
    juce::juce_data_structures
    juce::juce_core
)

# Options fixed for the whole suite: no codecs, network or browser, and no splash screen.
set(SUITE_JUCE_DEFINITIONS
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_USE_MP3AUDIOFORMAT=0
    JUCE_USE_LAME_AUDIO_FORMAT=0
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1
)
# Release builds define NDEBUG, which compiles JUCE's assertions and leak detector out. The checked
# tree keeps them: assertions are logged (the test support turns each one into a test failure)
# rather than stopping in a debugger, and leaked JUCE objects are reported when the program ends.
if(QUILLOTONE_JUCE_CHECKS)
    list(APPEND SUITE_JUCE_DEFINITIONS JUCE_LOG_ASSERTIONS=1 JUCE_CHECK_MEMORY_LEAKS=1)
endif()

# JUCE leaves its bundled image codecs out (Debian's build), so the modules link the system's
# libpng and libjpeg: pkg-config's on Linux; on Windows the static ones scripts/build-windows
# cross-builds, with zlib from MinGW.
if(WIN32)
    find_path(SUITE_PNG_INCLUDE_DIR png.h REQUIRED)
    find_path(SUITE_JPEG_INCLUDE_DIR jpeglib.h REQUIRED)
    find_library(SUITE_PNG_LIBRARY NAMES libpng16.a png16 REQUIRED)
    find_library(SUITE_JPEG_LIBRARY NAMES libjpeg.a jpeg REQUIRED)
    find_library(SUITE_ZLIB_LIBRARY NAMES libz.a z REQUIRED)
    add_library(suite_juce_image_libs INTERFACE)
    target_include_directories(suite_juce_image_libs INTERFACE ${SUITE_PNG_INCLUDE_DIR} ${SUITE_JPEG_INCLUDE_DIR})
    target_link_libraries(suite_juce_image_libs INTERFACE ${SUITE_PNG_LIBRARY} ${SUITE_JPEG_LIBRARY} ${SUITE_ZLIB_LIBRARY})
    set(SUITE_JUCE_IMAGE_LIBS suite_juce_image_libs)
else()
    set(SUITE_JUCE_IMAGE_LIBS juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
endif()

# suite_add_juce_modules(<name> [DEFINITIONS <defs...>])
# A static library holding the compiled JUCE modules. Consumers get the module headers (as system
# headers, so our own -Wall -Wextra stays meaningful) and the same definitions the modules were
# compiled with; JUCE's own sources are compiled without warnings.
function(suite_add_juce_modules name)
    cmake_parse_arguments(ARG "" "" "DEFINITIONS" ${ARGN})
    add_library(${name} STATIC)
    target_link_libraries(${name}
        PRIVATE ${SUITE_JUCE_MODULES} ${SUITE_JUCE_IMAGE_LIBS}
        PUBLIC juce::juce_recommended_config_flags)
    target_compile_definitions(${name} PUBLIC ${SUITE_JUCE_DEFINITIONS} ${ARG_DEFINITIONS})
    target_compile_options(${name} PRIVATE -w)
    target_compile_features(${name} PUBLIC cxx_std_20)
    target_include_directories(${name} SYSTEM INTERFACE $<TARGET_PROPERTY:${name},INCLUDE_DIRECTORIES>)
    target_compile_definitions(${name} INTERFACE $<TARGET_PROPERTY:${name},COMPILE_DEFINITIONS>)
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE TRUE)
endfunction()

# The modules as the products use them: no plug-in hosting.
suite_add_juce_modules(suite_juce)

# suite_add_plugin(<target> PRODUCT_NAME <name> PLUGIN_CODE <4cc> VST3_CATEGORIES <cats...>
#                  CODE <library> [<further juce_add_plugin arguments...>])
# The product's VST3 plug-in (<target>_VST3) and standalone program (<target>_Standalone), both
# built from the product's code library <library> and the shared JUCE modules.
function(suite_add_plugin target)
    cmake_parse_arguments(ARG "" "PRODUCT_NAME;PLUGIN_CODE;CODE" "VST3_CATEGORIES" ${ARGN})
    juce_add_plugin(${target}
        PRODUCT_NAME "${ARG_PRODUCT_NAME}"
        COMPANY_NAME "Zellomar"
        PLUGIN_MANUFACTURER_CODE "Zlmr"
        PLUGIN_CODE "${ARG_PLUGIN_CODE}"
        VST3_CATEGORIES ${ARG_VST3_CATEGORIES}
        VERSION 1.2.1
        FORMATS VST3 Standalone
        COPY_PLUGIN_AFTER_BUILD FALSE
        ${ARG_UNPARSED_ARGUMENTS})
    target_link_libraries(${target} PRIVATE ${ARG_CODE} suite_juce)
    # The program is the suite's own standalone application, which also quits on SIGTERM and SIGINT.
    target_sources(${target}_Standalone PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../common/plugin/SuiteStandaloneApp.cpp)
    target_compile_definitions(${target}_Standalone PRIVATE JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP=1)
    target_compile_options(${target} PRIVATE -w)
    foreach(format VST3 Standalone)
        target_compile_options(${target}_${format} PRIVATE -w)
    endforeach()
    if(UNIX)
        set(exports ${SUITE_CMAKE_DIR}/vst3-module-linux.map)
        target_link_options(${target}_VST3 PRIVATE -Wl,--version-script=${exports})
        set_property(TARGET ${target}_VST3 APPEND PROPERTY LINK_DEPENDS ${exports})
    endif()
endfunction()
