# Run by cpack once it has made the package in the directory that cpack-debian.cmake chose
# for a build directory whose path CPack's glob would misread (CPACK_POST_BUILD_SCRIPTS): the
# package goes where cpack puts it for any other build. The directory stays until the next
# cpack of that build, which empties it first: cpack copies the package out of it after
# this script.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name "${package}" NAME)
  file(COPY_FILE "${package}" "${CPACK_PIXFORGE_PACKAGE_DIRECTORY}/${name}")
endforeach()
