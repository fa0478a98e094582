# Which release and which commit a program is, readable without running it: an ELF package
# note (.note.package, the JSON note that Debian's and Fedora's crash reports read; `readelf
# -n`) in every Linux program, a version resource in every Windows one (Explorer's
# properties), and `pixforge-preview --version`.
#
#   PIXFORGE_COMMIT           the commit of the sources; by default the one git archive wrote
#                             into cmake/source-commit, else git's HEAD of the checkout
#   PIXFORGE_PACKAGE_TYPE     "deb" for a Debian package's programs (scripts/package), whose
#                             note then names the Debian version, architecture and release
#   PIXFORGE_DEBIAN_REVISION  the Debian revision of the package's version (default 1)
#
# The note holds nothing of the machine or the moment but what the package itself names, so
# the programs keep depending on the commit alone.
set(PIXFORGE_COMMIT "" CACHE STRING "Commit of the sources (default: from the source archive or git)")
set(PIXFORGE_PACKAGE_TYPE "" CACHE STRING "Packaging the programs are built for: empty or deb")
set(PIXFORGE_DEBIAN_REVISION 1 CACHE STRING "Debian revision of the package's version")

set(pixforge_commit "${PIXFORGE_COMMIT}")
if(NOT pixforge_commit)
  file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/cmake/source-commit archived LIMIT_COUNT 1)
  if(archived MATCHES "^[0-9a-f]+$")
    set(pixforge_commit "${archived}")
  endif()
endif()
if(NOT pixforge_commit)
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${CMAKE_CURRENT_SOURCE_DIR} rev-parse HEAD
                    RESULT_VARIABLE status OUTPUT_VARIABLE head ERROR_QUIET
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(status EQUAL 0 AND head MATCHES "^[0-9a-f]+$")
      set(pixforge_commit "${head}")
      # Configured again after a commit or a checkout, so that the programs never name a
      # commit the build has left: HEAD, the branch it points to, or the packed references.
      execute_process(COMMAND ${GIT_EXECUTABLE} -C ${CMAKE_CURRENT_SOURCE_DIR} rev-parse
                              --path-format=absolute --git-path HEAD --git-path packed-refs
                      OUTPUT_VARIABLE git_files ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
      execute_process(COMMAND ${GIT_EXECUTABLE} -C ${CMAKE_CURRENT_SOURCE_DIR} symbolic-ref -q HEAD
                      OUTPUT_VARIABLE branch ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
      if(branch)
        execute_process(COMMAND ${GIT_EXECUTABLE} -C ${CMAKE_CURRENT_SOURCE_DIR} rev-parse
                                --path-format=absolute --git-path ${branch}
                        OUTPUT_VARIABLE branch_file ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
        string(APPEND git_files "\n${branch_file}")
      endif()
      string(REPLACE "\n" ";" git_files "${git_files}")
      foreach(git_file IN LISTS git_files)
        if(EXISTS "${git_file}")
          set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${git_file}")
        endif()
      endforeach()
    endif()
  endif()
endif()
if(NOT pixforge_commit)
  set(pixforge_commit unknown)
  message(STATUS "pixforge: the sources' commit is unknown (no git archive, no git checkout; "
                 "set PIXFORGE_COMMIT)")
endif()

# The version as the programs' package names it: a Debian package's is PROJECT-REVISION.
set(pixforge_package_version ${PROJECT_VERSION})
if(PIXFORGE_PACKAGE_TYPE STREQUAL deb)
  set(pixforge_package_version ${PROJECT_VERSION}-${PIXFORGE_DEBIAN_REVISION})
elseif(PIXFORGE_PACKAGE_TYPE)
  message(FATAL_ERROR "pixforge: PIXFORGE_PACKAGE_TYPE is \"${PIXFORGE_PACKAGE_TYPE}\"; "
                      "it is empty or deb")
endif()

# The Debian changelog names the package's version at its top, as the rebuild of a package
# for a Debian release does: an entry for the release above packaging/changelog.Debian,
# dated SOURCE_DATE_EPOCH (scripts/package sets the commit's time), which string(TIMESTAMP)
# takes in place of the present.
set(pixforge_debian_changelog ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog.Debian)
if(PIXFORGE_PACKAGE_TYPE STREQUAL deb AND NOT PIXFORGE_DEBIAN_REVISION STREQUAL 1)
  file(READ ${pixforge_debian_changelog} changelog)
  string(REGEX MATCH "\n -- [^>]*>" maintainer "${changelog}")
  string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
  cmake_host_system_information(RESULT os_name QUERY DISTRIB_NAME)
  cmake_host_system_information(RESULT os_version QUERY DISTRIB_VERSION_ID)
  cmake_host_system_information(RESULT os_codename QUERY DISTRIB_VERSION_CODENAME)
  set(pixforge_debian_changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian)
  file(WRITE ${pixforge_debian_changelog}
       "pixforge (${PROJECT_VERSION}-${PIXFORGE_DEBIAN_REVISION}) ${os_codename}; urgency=medium\n\n"
       "  * Built for ${os_name} ${os_version}, with its libraries.\n${maintainer}  ${date}\n\n"
       "${changelog}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog.Debian)
endif()

# ---- The ELF package note ----
# Its keys are the well-known ones of the package metadata convention (type, os, osVersion,
# name, version, architecture) and one of this project, commit. A Debian package names its
# dpkg architecture and the Debian release its libraries are of (os-release of the machine
# that builds it, the target's for a cross build from Debian's multiarch libraries).
# A WebAssembly module is no ELF file: the Node program tells its version by
# `pixforge-preview --version` and its npm package's package.json.
if(NOT WIN32 AND NOT EMSCRIPTEN)
  set(note_fields)
  set(note_architecture ${CMAKE_SYSTEM_PROCESSOR})
  if(PIXFORGE_PACKAGE_TYPE STREQUAL deb)
    if(CMAKE_SYSTEM_PROCESSOR STREQUAL aarch64)
      set(note_architecture arm64)
    elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL x86_64)
      set(note_architecture amd64)
    endif()
    cmake_host_system_information(RESULT os_id QUERY DISTRIB_ID)
    cmake_host_system_information(RESULT os_version QUERY DISTRIB_VERSION_ID)
    list(APPEND note_fields "\"type\":\"deb\"" "\"os\":\"${os_id}\"" "\"osVersion\":\"${os_version}\"")
  endif()
  list(APPEND note_fields "\"name\":\"pixforge\"" "\"version\":\"${pixforge_package_version}\""
       "\"architecture\":\"${note_architecture}\"" "\"commit\":\"${pixforge_commit}\"")
  list(JOIN note_fields "," note_json)
  set(PIXFORGE_PACKAGE_NOTE "{${note_json}}")
endif()

# The note is an object of its own, made here (package-note.cc: the note in an assembler
# section of 4-byte alignment, its size that of the JSON with its NUL padded to 4 bytes, as
# ld's own --package-metadata lays it out), and a linker script fragment
# keeps it as the one note of its kind: a C library's start files may bring a note of their
# own (Debian 13's aarch64 cross C library does: "cross-toolchain-base"), which would stand
# first and name another package. ld's --package-metadata cannot keep those out, since it
# adds its note to the first input file, the start file itself.
if(NOT WIN32 AND NOT EMSCRIPTEN)
  set(note_dir ${CMAKE_CURRENT_BINARY_DIR}/package-note)
  string(REPLACE "\\" "\\\\" note_text "${PIXFORGE_PACKAGE_NOTE}")
  string(REPLACE "\"" "\\\"" note_text "${note_text}")
  set(note_lines
      ".pushsection .note.package, \"a\", @note" ".balign 4" ".long 4" ".long 2f - 1f"
      ".long 0xcafe1a7e" ".asciz \"FDO\"" "1: .asciz \"${note_text}\"" ".balign 4" "2:"
      ".popsection")
  set(note_source "// Made by cmake/version-info.cmake: the programs' ELF package note.\nasm(")
  foreach(line IN LISTS note_lines)
    string(REPLACE "\\" "\\\\" line "${line}")
    string(REPLACE "\"" "\\\"" line "${line}")
    string(APPEND note_source "\n    \"${line}\\n\"")
  endforeach()
  string(APPEND note_source ");\n")
  # Written only when it changes, so that a configuration alone rebuilds nothing.
  file(CONFIGURE OUTPUT ${note_dir}/package-note.cc CONTENT "${note_source}")
  file(CONFIGURE OUTPUT ${note_dir}/package-note.ld CONTENT [[
/* Made by cmake/version-info.cmake: the programs' own package note, and no other. */
SECTIONS
{
  .note.package : { KEEP(*package-note.cc.o(.note.package)) }
  /DISCARD/ : { *(.note.package) }
}
INSERT AFTER .note.gnu.build-id;
]])
endif()

# Every program of the project carries the note (or the version resource).
function(pixforge_version_info target description)
  if(WIN32)
    set(PIXFORGE_RC_NAME ${target})
    set(PIXFORGE_RC_DESCRIPTION "${description}")
    set(PIXFORGE_RC_VERSION_COMMAS ${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0)
    set(PIXFORGE_RC_VERSION ${PROJECT_VERSION})
    set(PIXFORGE_RC_COMMIT ${pixforge_commit})
    configure_file(${PROJECT_SOURCE_DIR}/packaging/windows-version.rc.in
                   ${CMAKE_CURRENT_BINARY_DIR}/version-${target}.rc @ONLY)
    target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/version-${target}.rc)
  elseif(NOT EMSCRIPTEN)
    target_sources(${target} PRIVATE ${note_dir}/package-note.cc)
    target_link_options(${target} PRIVATE "SHELL:-Xlinker -T -Xlinker '${note_dir}/package-note.ld'")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${note_dir}/package-note.ld)
  endif()
endfunction()
