# Debian's standard hardening for every program and tool: fortified libc
# calls, a strong stack protector, stack clash protection, control-flow
# protection on x86, format string checks, and relocations that are bound at
# start-up and then made read-only.
#
# The flags come from dpkg-buildflags with all its hardening features on, so
# they follow Debian's release; where dpkg-buildflags is missing or an older
# one leaves some out, the set below fills the gaps. Optimisation and debug
# flags stay the build type's own. _FORTIFY_SOURCE needs an optimised build
# and hides memory errors from the sanitizers, so it is left out of the
# Debug and sanitizer builds; everything else applies to every build.

option(WITH_HARDENING "Build with Debian's hardening flags" ON)
if(NOT WITH_HARDENING)
  return()
endif()

include(CheckCXXCompilerFlag)

# The set every build gets at least: "compile" flags, then "link" flags.
set(HARDENING_COMPILE_FLAGS -D_FORTIFY_SOURCE=2 -fstack-protector-strong -fstack-clash-protection
                               -Wformat -Werror=format-security)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i.86)$")
  list(APPEND HARDENING_COMPILE_FLAGS -fcf-protection)
endif()
set(HARDENING_LINK_FLAGS -Wl,-z,relro -Wl,-z,now)

# Debian's own flags, less optimisation, debug information and the path maps
# (which name the folder dpkg-buildflags ran in, not the sources).
set(debian_compile)
set(debian_link)
find_program(DPKG_BUILDFLAGS_PROGRAM dpkg-buildflags)
if(DPKG_BUILDFLAGS_PROGRAM)
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env "DEB_BUILD_MAINT_OPTIONS=hardening=+all $ENV{DEB_BUILD_MAINT_OPTIONS}"
              ${DPKG_BUILDFLAGS_PROGRAM} --get ${kind}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status ERROR_QUIET)
    if(NOT status EQUAL 0)
      continue()
    endif()
    separate_arguments(flags UNIX_COMMAND "${flags}")
    list(FILTER flags EXCLUDE REGEX "^-(g|O|ffile-prefix-map=|fdebug-prefix-map=|fmacro-prefix-map=)")
    if(kind STREQUAL LDFLAGS)
      list(APPEND debian_link ${flags})
    else()
      list(APPEND debian_compile ${flags})
    endif()
  endforeach()
endif()

# A flag of the set is added unless Debian's flags already choose its
# setting (a fortify level, a stack protector) or the compiler refuses it.
function(sciscore_merge_flags out debian floor)
  set(merged ${debian})
  foreach(flag ${floor})
    string(REGEX REPLACE "^(-D_FORTIFY_SOURCE|-fstack-protector|-fcf-protection).*$" "\\1" key "${flag}")
    set(chosen FALSE)
    foreach(have ${debian})
      string(FIND "${have}" "${key}" at)
      if(at EQUAL 0)
        set(chosen TRUE)
      endif()
    endforeach()
    if(NOT chosen)
      list(APPEND merged ${flag})
    endif()
  endforeach()
  set(${out} ${merged} PARENT_SCOPE)
endfunction()

sciscore_merge_flags(compile_flags "${debian_compile}" "${HARDENING_COMPILE_FLAGS}")
sciscore_merge_flags(link_flags "${debian_link}" "${HARDENING_LINK_FLAGS}")

# Each flag is tried with those before it (-Werror=format-security means
# nothing without -Wformat).
set(CMAKE_REQUIRED_FLAGS "")
foreach(flag ${compile_flags})
  if(flag MATCHES "^-[DU]_FORTIFY_SOURCE")
    if(NOT WITH_SANITIZERS)
      add_compile_options("$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:${flag}>")
    endif()
    continue()
  endif()
  string(MAKE_C_IDENTIFIER "CXX_HAS${flag}" known)
  check_cxx_compiler_flag("${flag}" ${known})
  if(${known})
    add_compile_options("${flag}")
    string(APPEND CMAKE_REQUIRED_FLAGS " ${flag}")
  endif()
endforeach()
unset(CMAKE_REQUIRED_FLAGS)
add_link_options(${link_flags})
