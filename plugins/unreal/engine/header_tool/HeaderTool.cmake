# qv_unreal_generate(<target> MODULE <name> [PUBLIC] HEADERS <header>...): runs the
# stand-in header tool over each UCLASS header at build time and adds the
# generated registration sources to the target; the generated headers'
# folder goes on its include path (its users' too with PUBLIC).
function(qv_unreal_generate target)
  cmake_parse_arguments(UG "PUBLIC" "MODULE" "HEADERS" ${ARGN})
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}-generated)
  file(MAKE_DIRECTORY ${out_dir})
  set(tool ${QV_UNREAL_HEADER_TOOL})
  foreach(header IN LISTS UG_HEADERS)
    get_filename_component(stem ${header} NAME_WE)
    add_custom_command(
      OUTPUT ${out_dir}/${stem}.generated.h ${out_dir}/${stem}.gen.cpp
      COMMAND ${CMAKE_COMMAND} -DHEADER=${header} -DMODULE=${UG_MODULE} -DOUT_DIR=${out_dir} -P ${tool}
      DEPENDS ${header} ${tool}
      COMMENT "Header tool: ${stem}.h"
      VERBATIM)
    target_sources(${target} PRIVATE ${out_dir}/${stem}.gen.cpp ${out_dir}/${stem}.generated.h)
  endforeach()
  if(UG_PUBLIC)
    target_include_directories(${target} PUBLIC ${out_dir})
  else()
    target_include_directories(${target} PRIVATE ${out_dir})
  endif()
endfunction()
