# Version information (the project's version) and the manifest of a Windows
# program, compiled with the cross windres.
function(glowreel_windows_resources target description)
  set(PROGRAM_NAME ${target})
  set(PROGRAM_DESCRIPTION ${description})
  set(PROGRAM_MANIFEST ${CMAKE_SOURCE_DIR}/cmake/windows-program.manifest)
  set(parts ${PROJECT_VERSION_MAJOR} ${PROJECT_VERSION_MINOR} ${PROJECT_VERSION_PATCH} ${PROJECT_VERSION_TWEAK})
  set(PROGRAM_VERSION_COMMAS "")
  foreach(part IN LISTS parts)
    if(part STREQUAL "")
      set(part 0)
    endif()
    string(APPEND PROGRAM_VERSION_COMMAS "${part},")
  endforeach()
  # Four numbers, whatever project(VERSION) gives.
  string(REGEX REPLACE ",$" "" PROGRAM_VERSION_COMMAS "${PROGRAM_VERSION_COMMAS}")
  configure_file(${CMAKE_SOURCE_DIR}/cmake/windows-program.rc.in ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  # The manifest is read when the resource is compiled.
  set_property(SOURCE ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc APPEND PROPERTY OBJECT_DEPENDS ${PROGRAM_MANIFEST})
endfunction()
