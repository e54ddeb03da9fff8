# Each target sees only its own layer and the layers below it: its include
# folder (in the build tree) holds links to those layers' source folders
# alone, so that an #include of a layer above fails to compile. A layer may
# be one program's folder (programs/listdel): the target then sees that
# program and none of the others.
#
#   layer_includes(TARGET layer...)   e.g. layer_includes(console platform console)
#
# The layers, from the bottom: platform, console, frame, then the programs
# of the PC (programs/: listdel, saveload, the menu manage, the test program
# testprog) and the host's commands (tools/), which sit side by side. Tests
# and benchmarks see every folder.
function(layer_includes target)
  set(folder ${CMAKE_BINARY_DIR}/layers/${target})
  file(MAKE_DIRECTORY ${folder})
  foreach(layer ${ARGN})
    get_filename_component(parent ${folder}/${layer} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    if(NOT IS_SYMLINK ${folder}/${layer})
      file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${layer} ${folder}/${layer} SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(${target} PRIVATE ${folder})
endfunction()

# The layers a program of the PC builds on, and those of a host command that
# reads the disks with the frame's own readers.
set(PC_LAYERS platform console frame)
