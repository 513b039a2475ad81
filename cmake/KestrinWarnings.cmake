# Warnings for our own targets only (third-party headers come in as SYSTEM).
function(kestrin_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
endfunction()

# Makes the given headers (paths below the source tree) visible to a target as
# "<Folder>/<path>.h" through a folder of links to them, build/include/<target>:
# a target sees its own headers and those of the targets it links, never the
# whole source tree.
function(kestrin_public_headers target)
  set(root "${PROJECT_BINARY_DIR}/include/${target}")
  file(REMOVE_RECURSE "${root}")
  foreach(header IN LISTS ARGN)
    get_filename_component(header "${header}" ABSOLUTE)
    file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}" "${header}")
    get_filename_component(folder "${root}/${relative}" DIRECTORY)
    file(MAKE_DIRECTORY "${folder}")
    file(CREATE_LINK "${header}" "${root}/${relative}" SYMBOLIC)
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE "${root}")
  else()
    target_include_directories(${target} PUBLIC "${root}")
  endif()
endfunction()

# Adds a library target (QT: run moc on it) for a source folder: every .cpp and .h
# below the folder, its headers included as "Storage/piece_store.h".
# LIBS are linked PUBLIC (what the folder's headers need), PRIVATE_LIBS PRIVATE
# (what only its .cpp files need). BORROWED_HEADERS names header-only files of
# another target (paths below the source tree) that this one uses without
# linking it.
function(kestrin_folder_library target)
  cmake_parse_arguments(ARG "QT" "" "LIBS;PRIVATE_LIBS;EXCLUDE;BORROWED_HEADERS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  foreach(pattern IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${pattern}")
  endforeach()
  list(FILTER sources EXCLUDE REGEX "/CMakeFiles/")
  set(cpp_sources ${sources})
  list(FILTER cpp_sources INCLUDE REGEX "\\.cpp$")
  set(headers ${sources})
  list(FILTER headers INCLUDE REGEX "\\.h$")
  list(TRANSFORM ARG_BORROWED_HEADERS PREPEND "${PROJECT_SOURCE_DIR}/")
  if(cpp_sources)
    add_library(${target} STATIC ${sources})
    target_link_libraries(${target} PUBLIC ${ARG_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
    kestrin_warnings(${target})
    if(ARG_QT)
      set_target_properties(${target} PROPERTIES AUTOMOC ON)
    endif()
  else()
    # A folder with headers only (or nothing yet) still gives a target.
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE ${ARG_LIBS} ${ARG_PRIVATE_LIBS})
  endif()
  kestrin_public_headers(${target} ${headers} ${ARG_BORROWED_HEADERS})
endfunction()
