# Each folder of src/ is a layer built as a library of its own, named pagewick_<layer>.
#
# A layer's headers are included as "<folder>/<file>.h". The include folder a layer gives
# is a folder of the build that holds a link to that layer's sources alone, so a file sees
# only the headers of its own layer and of the layers it links: an include up or across the
# layer table fails to compile, and the links below are the table.
function(pagewick_layer name)
  cmake_parse_arguments(ARG "" "FOLDER" "SOURCES;LINKS" ${ARGN})
  if(NOT ARG_FOLDER)
    set(ARG_FOLDER ${name})
  endif()
  set(root ${PROJECT_BINARY_DIR}/layers/${name})
  cmake_path(GET ARG_FOLDER PARENT_PATH parent)
  file(MAKE_DIRECTORY ${root}/${parent})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${ARG_FOLDER} ${root}/${ARG_FOLDER} SYMBOLIC)
  list(TRANSFORM ARG_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/src/${ARG_FOLDER}/)
  add_library(pagewick_${name} STATIC ${ARG_SOURCES})
  add_library(pagewick::${name} ALIAS pagewick_${name})
  target_include_directories(pagewick_${name} PUBLIC ${root})
  target_link_libraries(pagewick_${name} PUBLIC ${ARG_LINKS})
  pagewick_warnings(pagewick_${name})
endfunction()

# The fence sees only includes by layer path: an include written relative to a file
# ("../gateway/log.h") would pass it, so none may be written.
file(GLOB_RECURSE pagewick_sources ${PROJECT_SOURCE_DIR}/src/*.h ${PROJECT_SOURCE_DIR}/src/*.cpp)
foreach(source IN LISTS pagewick_sources)
  file(STRINGS ${source} relative REGEX "^[ \t]*#[ \t]*include[ \t]*\"\\.\\./")
  if(relative)
    message(FATAL_ERROR "${source} includes by a relative path, past the layer fence: ${relative}")
  endif()
endforeach()
