# The project's warning flags, on the project's own targets only: outside
# code built alongside (none yet) and the compiler checks CMake runs keep
# their own flags. Warnings are errors when VXBAK_WERROR is on.
set(VX_WARNING_FLAGS -Wall -Wextra)
if(VXBAK_WERROR)
  list(APPEND VX_WARNING_FLAGS -Werror)
endif()
if(WIN32)
  # GetProcAddress answers a FARPROC, which the system declares as int (*)();
  # every use casts it to the export's real type, which this warning rejects
  # on 32-bit targets only.
  list(APPEND VX_WARNING_FLAGS -Wno-cast-function-type)
endif()

# Gives one target the project's warning flags.
function(vx_own_target target)
  target_compile_options(${target} PRIVATE ${VX_WARNING_FLAGS})
endfunction()

# add_subdirectory for a folder of ours: every target it defines that
# compiles sources gets the project's warning flags, so that a new target
# cannot miss them.
function(vx_add_own_subdirectory folder)
  add_subdirectory(${folder})
  get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "INTERFACE_LIBRARY" AND NOT type STREQUAL "UTILITY")
      vx_own_target(${target})
    endif()
  endforeach()
endfunction()
