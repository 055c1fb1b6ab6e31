# velko_layer(TARGET DIR...): TARGET's headers are DIR... (folders under the source root), and the
# include root it hands its users holds links to those folders alone. A library therefore reaches
# only the headers of the libraries it links, so an include of a higher layer fails to build.
function(velko_layer target)
  set(root ${CMAKE_BINARY_DIR}/layers/${target})
  foreach(dir IN LISTS ARGN)
    get_filename_component(parent ${root}/${dir} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    if(NOT IS_SYMLINK ${root}/${dir})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${dir} ${root}/${dir} SYMBOLIC)
    endif()
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()
