# Writes a C++ header that carries the window's icons, one PNG file per size,
# so that the program shows its own icon before (and without) being installed.
#   cmake -DOUTPUT=header -DSIZES="16;32;..." -DTHEME=resources/icons/hicolor -P embed-icons.cmake
set(entries "")
set(arrays "")
foreach(size IN LISTS SIZES)
    file(READ "${THEME}/${size}x${size}/apps/mt-playground.png" hex HEX)
    string(REGEX REPLACE "(..)" "0x\\1," bytes "${hex}")
    string(REGEX REPLACE "(([^,]*,){16})" "\\1\n    " bytes "${bytes}")
    string(APPEND arrays "const unsigned char kIcon${size}[] = {\n    ${bytes}\n};\n")
    string(APPEND entries "    {kIcon${size}, sizeof kIcon${size}},\n")
endforeach()
file(WRITE "${OUTPUT}" "// Generated from the icon theme's PNG files by cmake/embed-icons.cmake.
#pragma once

#include <cstddef>

namespace window_icons {

${arrays}
struct Png {
    const unsigned char* data;
    std::size_t size;
};

const Png kAll[] = {
${entries}};

}  // namespace window_icons
")
