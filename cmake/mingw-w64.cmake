# The part of the mingw-w64 toolchain files that both targets share; the
# including file sets CMAKE_SYSTEM_PROCESSOR and RILMO_MINGW_TRIPLET first.
# The -posix compilers are used; the libraries link their runtime statically.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${RILMO_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${RILMO_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${RILMO_MINGW_TRIPLET}-windres)
set(CMAKE_OBJDUMP ${RILMO_MINGW_TRIPLET}-objdump CACHE FILEPATH "objdump of the target")

set(CMAKE_FIND_ROOT_PATH /usr/${RILMO_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs built here run under Wine.
find_program(RILMO_WINE wine)
if(RILMO_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${RILMO_WINE})
endif()
