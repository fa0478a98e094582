# pixforge_add_logo(<target> SIZE <board|WxH> IMAGE <path|short name>
#                   [OUTPUT <file>] [IMAGES_DIR <dir>])
#
# Adds the custom target <target>, built by default, whose command converts IMAGE at SIZE
# into panel pixel text in OUTPUT (default <current binary dir>/<target>.bin). A relative
# IMAGE or IMAGES_DIR (default "images") is taken from the current source directory, a
# relative OUTPUT from the current binary directory. IMAGE is a path when it holds a slash,
# a backslash or a dot, else a short name looked up in IMAGES_DIR, as pixforge itself tells
# them apart. The target's PIXFORGE_OUTPUT property holds the output's full path, for the
# rules that embed it; they depend on that file and on the target.
#
# The configuration stops, naming the argument, at a ";" in SIZE, IMAGE, IMAGES_DIR or
# OUTPUT, and at a path IMAGE that does not exist and is not GENERATED (the output of a
# custom command declared before the call in the same directory, or a file so marked).
#
# pixforge caches a result under the base name and the size alone, so an edited image would
# be answered with its old bytes. Each target therefore has a cache directory of its own in
# the build tree, removed before every run: whether a run is needed is the build tool's
# decision, taken on the files the command depends on.
#
# Those are the pixforge program; for a path the image file; for a short name each of its
# six candidates that is present: the predefined variants <name>_<W>x<H> and the plain image
# <name>, each as .png, .jpg and .jpeg. They are found by a CONFIGURE_DEPENDS glob, so a
# candidate added or removed re-runs CMake at the next build. The arguments and the
# candidates found are also kept in a file that is rewritten only when they change, and the
# command depends on it: Makefile generators do not notice a changed command line, and
# neither generator notices a dependency that went away (a predefined variant removed
# leaves the plain image, older than the output).

# Functions keep the policies in force where they are defined, whatever the caller's.
cmake_policy(PUSH)
cmake_policy(VERSION 3.25...3.31)

# Resolves a SIZE value to W x H as pixforge does, by asking pixforge: a short name in a
# directory that does not exist is not found, and the not-found message names its first
# candidate with the resolved size. A value pixforge does not read as a size fails the
# configuration with pixforge's own message. A size it reads but refuses to convert to (too
# large for its limits or for this machine's memory, which depends on the picture too) is
# only found when it converts, and fails the build. Nothing is read or written but the
# program.
# The command that runs pixforge: its program, with the interpreter that runs it in front
# where the package names one (the npm package's launcher script, run by node: the
# target's PIXFORGE_LAUNCHER property).
function(_pixforge_command out_var)
  get_target_property(program pixforge::pixforge LOCATION)
  get_target_property(launcher pixforge::pixforge PIXFORGE_LAUNCHER)
  if(launcher)
    set(${out_var} "${launcher}" "${program}" PARENT_SCOPE)
  else()
    set(${out_var} "${program}" PARENT_SCOPE)
  endif()
endfunction()

function(_pixforge_resolve_size out_var target size)
  get_target_property(program pixforge::pixforge LOCATION)
  _pixforge_command(command)
  set(nowhere "${CMAKE_CURRENT_BINARY_DIR}/pixforge/${target}/no such directory")
  execute_process(
    COMMAND ${command} -size "${size}" -image pixforge-size -images-dir "${nowhere}"
            -cache-dir "${nowhere}" -output "${nowhere}/out.bin"
    RESULT_VARIABLE status OUTPUT_VARIABLE progress ERROR_VARIABLE err)
  if(err MATCHES "\nExpected one of: pixforge-size_([0-9]+x[0-9]+)\\.png,")
    set(${out_var} "${CMAKE_MATCH_1}" PARENT_SCOPE)
    return()
  endif()
  string(REGEX REPLACE "(^|\n)[0-9]+/[0-9]+/[0-9]+ [0-9]+:[0-9]+:[0-9]+ " "\\1" err "${err}")
  string(STRIP "${err}" err)
  if(err STREQUAL "")
    set(err "${program} did not run: ${status}")
  endif()
  message(FATAL_ERROR "pixforge_add_logo(${target}): ${err}")
endfunction()

# A full path, cleaned, from a value that may be relative to base.
function(_pixforge_full_path out_var value base)
  cmake_path(ABSOLUTE_PATH value BASE_DIRECTORY "${base}" NORMALIZE OUTPUT_VARIABLE full)
  if(NOT full STREQUAL "/")
    string(REGEX REPLACE "/+$" "" full "${full}")
  endif()
  set(${out_var} "${full}" PARENT_SCOPE)
endfunction()

# Writes content to file unless it already holds exactly that, so that its time changes only
# with its content.
function(_pixforge_write_if_changed file content)
  if(EXISTS "${file}")
    file(READ "${file}" old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE "${file}" "${content}")
endfunction()

function(pixforge_add_logo target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "SIZE;IMAGE;OUTPUT;IMAGES_DIR" "")
  set(where "pixforge_add_logo(${target})")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "${where}: unexpected arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  foreach(required SIZE IMAGE)
    if("${arg_${required}}" STREQUAL "")
      message(FATAL_ERROR "${where}: ${required} is required")
    endif()
  endforeach()
  # A ";" is CMake's list separator: on the way to the command line and into the build rules
  # it would split one value into two words.
  foreach(name SIZE IMAGE IMAGES_DIR OUTPUT)
    if("${arg_${name}}" MATCHES ";")
      message(FATAL_ERROR "${where}: ${name} \"${arg_${name}}\" holds a ';', "
                          "which CMake would take as a list separator")
    endif()
  endforeach()
  if(NOT TARGET pixforge::pixforge)
    message(FATAL_ERROR "${where}: no pixforge::pixforge; call find_package(pixforge) first")
  endif()

  set(work_dir "${CMAKE_CURRENT_BINARY_DIR}/pixforge/${target}")
  set(cache_dir "${work_dir}/cache")
  set(arguments_file "${work_dir}/arguments")
  if("${arg_OUTPUT}" STREQUAL "")
    set(arg_OUTPUT "${target}.bin")
  endif()
  _pixforge_full_path(output "${arg_OUTPUT}" "${CMAKE_CURRENT_BINARY_DIR}")
  cmake_path(GET output PARENT_PATH output_dir)
  _pixforge_resolve_size(resolution "${target}" "${arg_SIZE}")

  if(arg_IMAGE MATCHES "[/\\.]")
    _pixforge_full_path(image "${arg_IMAGE}" "${CMAKE_CURRENT_SOURCE_DIR}")
    # Else the build would stop with the build tool's "no rule" for it, not a word of ours.
    get_source_file_property(generated "${image}" GENERATED)
    if(NOT EXISTS "${image}" AND NOT generated)
      message(FATAL_ERROR "${where}: IMAGE \"${arg_IMAGE}\": no file ${image}, and no rule "
                          "of this build makes it (GENERATED)")
    endif()
    set(inputs "${image}")
    set(lookup_args)
  else()
    set(image "${arg_IMAGE}")
    if("${arg_IMAGES_DIR}" STREQUAL "")
      set(arg_IMAGES_DIR images)
    endif()
    _pixforge_full_path(images_dir "${arg_IMAGES_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
    set(candidates)
    set(patterns)
    string(REGEX REPLACE "([[*?])" "[\\1]" literal "${images_dir}/${image}")
    foreach(stem "_${resolution}" "")
      foreach(extension .png .jpg .jpeg)
        list(APPEND candidates "${images_dir}/${image}${stem}${extension}")
        list(APPEND patterns "${literal}${stem}${extension}")
      endforeach()
    endforeach()
    file(GLOB present CONFIGURE_DEPENDS LIST_DIRECTORIES true ${patterns})
    # In the order pixforge tries them; a link to nothing counts as absent, as for pixforge.
    set(inputs)
    foreach(candidate IN LISTS candidates)
      if(candidate IN_LIST present AND EXISTS "${candidate}")
        list(APPEND inputs "${candidate}")
      endif()
    endforeach()
    set(lookup_args -images-dir "${images_dir}")
  endif()

  get_target_property(program pixforge::pixforge LOCATION)
  _pixforge_command(command)
  _pixforge_write_if_changed("${arguments_file}"
    "program=${program}\nsize=${arg_SIZE}\nimage=${image}\nlookup=${lookup_args}\ninputs=${inputs}\n")

  # The program by its path (and its interpreter's, _pixforge_command), not by target name,
  # so that no cross build's emulator for the target's programs is ever put in front of it.
  add_custom_command(
    OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" -E rm -rf "${cache_dir}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${output_dir}"
    COMMAND ${command} -size "${arg_SIZE}" -image "${image}" ${lookup_args}
            -cache-dir "${cache_dir}" -output "${output}"
    DEPENDS pixforge::pixforge "${arguments_file}" ${inputs}
    COMMENT "Converting logo ${arg_IMAGE} to ${resolution} for ${target}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS "${output}")
  set_target_properties(${target} PROPERTIES
    PIXFORGE_OUTPUT "${output}"
    ADDITIONAL_CLEAN_FILES "${cache_dir}")
endfunction()

cmake_policy(POP)
