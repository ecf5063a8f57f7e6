# rilmo_host_library(<name> SOURCES <src>... EXPORTS <symbol>... [DEF <file.def>] [LINK <lib>...])
#
# A library that the host loads by file name: no "lib" prefix, nothing
# exported but the named symbols (a version script on Linux, the module
# definition file on Windows), and on Windows no dependency on the
# compiler's runtime DLLs.
function(rilmo_host_library name)
  cmake_parse_arguments(ARG "" "DEF" "SOURCES;EXPORTS;LINK" ${ARGN})
  add_library(${name} SHARED ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE rilmo_flags ${ARG_LINK})
  set_target_properties(${name} PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib
                                           RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
  if(WIN32)
    if(ARG_DEF)
      target_sources(${name} PRIVATE ${ARG_DEF})
    endif()
    target_link_options(${name} PRIVATE -static -static-libgcc -static-libstdc++)
  else()
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}.map)
    list(JOIN ARG_EXPORTS "; " symbols)
    file(WRITE ${script} "{\n  global: ${symbols};\n  local: *;\n};\n")
    target_link_options(${name} PRIVATE -Wl,--version-script=${script} -Wl,--exclude-libs,ALL
                                        -Wl,--no-undefined)
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${script})
  endif()
endfunction()
