# Cross-builds for 64-bit Windows with Debian's MinGW-w64 compilers:
#   cmake -S . -B build-windows --toolchain cmake/mingw-w64-x86_64.cmake \
#         -DwxWidgets_CONFIG_EXECUTABLE=<toolkit built for MSW>/bin/wx-config
# (scripts/windows/build-toolkit builds that toolkit.) Executables run here
# under Wine, through scripts/windows/wine-run.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(MTP_MINGW_HOST x86_64-w64-mingw32)

# The posix thread model: the win32 one of GCC 12 has no std::thread or std::promise.
set(CMAKE_C_COMPILER ${MTP_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MTP_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${MTP_MINGW_HOST}-windres)

# Libraries and headers come from the MinGW sysroot and the toolkit's prefix
# only, never from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${MTP_MINGW_HOST})
if(wxWidgets_CONFIG_EXECUTABLE)
    cmake_path(GET wxWidgets_CONFIG_EXECUTABLE PARENT_PATH mtp_wx_bin)
    cmake_path(GET mtp_wx_bin PARENT_PATH mtp_wx_prefix)
    list(APPEND CMAKE_FIND_ROOT_PATH ${mtp_wx_prefix})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# A self-contained executable: the C++ runtime, libgcc and winpthreads are
# linked in, so it imports nothing but the system's own DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

get_filename_component(mtp_source_dir "${CMAKE_CURRENT_LIST_DIR}" DIRECTORY)
set(CMAKE_CROSSCOMPILING_EMULATOR "${mtp_source_dir}/scripts/windows/wine-run")
