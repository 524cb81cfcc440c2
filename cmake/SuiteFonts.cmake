# The six embedded TrueType faces as the static library suite_fonts: byte arrays named after the
# files (BarlowCondensedRegular_ttf, BarlowCondensedRegular_ttfSize, ...) in namespace FontData,
# declared in "FontData.h". JUCE's juceaide runs on the build machine, so the Windows cross-build
# makes the same arrays.
set(SUITE_FONTS_DIR ${PROJECT_SOURCE_DIR}/common/fonts)
set(SUITE_FONT_FILES
    ${SUITE_FONTS_DIR}/BarlowCondensed-Regular.ttf
    ${SUITE_FONTS_DIR}/BarlowCondensed-SemiBold.ttf
    ${SUITE_FONTS_DIR}/BarlowCondensed-Italic.ttf
    ${SUITE_FONTS_DIR}/SpaceMono-Regular.ttf
    ${SUITE_FONTS_DIR}/SpaceMono-Bold.ttf
    ${SUITE_FONTS_DIR}/Anton-Regular.ttf
)
juce_add_binary_data(suite_fonts NAMESPACE FontData HEADER_NAME FontData.h SOURCES ${SUITE_FONT_FILES})
set_target_properties(suite_fonts PROPERTIES POSITION_INDEPENDENT_CODE TRUE)
