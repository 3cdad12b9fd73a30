# The player's layers as its #include lines must keep them: run with
#   cmake -DSOURCE_DIR=<src> [-DSTAMP=<file>] -P check_layers.cmake
# It reads every file of the player's folders and fails, naming each line,
# when a folder includes a header of a folder it may not: none above it, and
# beside it only what is listed. The libraries of src/CMakeLists.txt link
# the same way, so an include allowed here is one the linker can satisfy.
#
# Top to bottom: driver, frame, display, the port seam, the kinds (wire and
# emulator, which know nothing of each other), os. The kinds fill in the
# seam's kind interface, so they may include it (port/port_kind.h and the
# registers it names) and nothing else of the seam's: the seam calls them,
# never the other way round. The seam names no kind: the driver holds the
# table of them and tells the seam.
cmake_minimum_required(VERSION 3.20)

set(LayerFolders driver frame display port wire emulator os)
set(Allowed_driver driver frame display port wire emulator os)
set(Allowed_frame frame display os)
set(Allowed_display display port)
set(Allowed_port port os)
set(Allowed_wire wire os)
set(Allowed_emulator emulator os)
set(Allowed_os os)
set(SeamInterface port/port_kind.h port/registers.h)
set(InterfaceUsers wire emulator)

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "check_layers.cmake: give -DSOURCE_DIR=<the player's src folder>")
endif()

set(faults "")
foreach(folder ${LayerFolders})
  file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cpp)
  list(SORT files)
  foreach(file ${files})
    file(STRINGS ${SOURCE_DIR}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line ${includes})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" header "${line}")
      # A header named without a folder is its includer's own.
      if(NOT header MATCHES "/")
        continue()
      endif()
      string(REGEX REPLACE "/.*$" "" target "${header}")
      if(target IN_LIST Allowed_${folder})
        continue()
      endif()
      if(folder IN_LIST InterfaceUsers AND header IN_LIST SeamInterface)
        continue()
      endif()
      list(JOIN Allowed_${folder} ", " allowed)
      string(APPEND faults "  ${file} includes ${header}: ${folder}/ may include only ${allowed}")
      if(folder IN_LIST InterfaceUsers)
        string(APPEND faults " and the seam's kind interface")
      endif()
      string(APPEND faults "\n")
    endforeach()
  endforeach()
endforeach()

if(faults)
  message(FATAL_ERROR "An include crosses the player's layers (calls go downwards only):\n${faults}")
endif()
if(STAMP)
  file(TOUCH ${STAMP})
endif()
