# pixforge_glob(VAR DIR PATTERN...): the files under DIR that match each PATTERN (a file(GLOB)
# pattern such as "src/*.cc"), as absolute paths, checked again at build time
# (CONFIGURE_DEPENDS). file(GLOB) reads its whole pattern as a pattern, the directory
# included, so a checkout whose path holds "[", "*" or "?" would match nothing there, or
# other files; DIR is taken literally, as pixforge_add_logo() takes its images directory.
function(pixforge_glob var dir)
  string(REGEX REPLACE "([[*?])" "[\\1]" literal "${dir}")
  set(patterns)
  foreach(pattern IN LISTS ARGN)
    list(APPEND patterns "${literal}/${pattern}")
  endforeach()
  file(GLOB found CONFIGURE_DEPENDS ${patterns})
  set(${var} ${found} PARENT_SCOPE)
endfunction()
