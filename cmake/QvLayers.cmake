# The libraries depend in one direction (encoder/README.md draws the order).
#
# qv_check_layers() runs once, after every library is declared. It walks the
# link dependencies among the qv_library targets and stops the configure on a
# cycle, naming it; it refuses LINK_INTERFACE_MULTIPLICITY, which only hides
# one. It also writes <build>/layers.txt (each static library, its archive
# and every library it may call), which the "layers" test hands to
# scripts/check-layers.sh: that check reads the archives' symbols and fails
# when a library calls into one it does not depend on, so an undeclared
# upward call cannot close a cycle behind the declared graph's back.

# The qv libraries a target names in its link interface, generator
# expressions such as $<LINK_ONLY:x> or $<LINK_LIBRARY:WHOLE_ARCHIVE,x>
# reduced to the name inside.
function(_qv_layer_deps out lib)
  get_property(all GLOBAL PROPERTY QV_LIBRARIES)
  get_target_property(type ${lib} TYPE)
  set(items)
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(items ${lib} LINK_LIBRARIES)
  endif()
  get_target_property(interface ${lib} INTERFACE_LINK_LIBRARIES)
  list(APPEND items ${interface})
  set(deps)
  foreach(item IN LISTS items)
    string(REGEX REPLACE "^\\$<[A-Z_]+:([A-Z_]+,)?([^>]+)>$" "\\2" name "${item}")
    if(name IN_LIST all)
      list(APPEND deps ${name})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES deps)
  set(${out} ${deps} PARENT_SCOPE)
endfunction()

# Depth-first walk; path is the chain of libraries that led here.
function(_qv_layer_visit lib path)
  get_property(state GLOBAL PROPERTY _QV_LAYER_STATE_${lib})
  if(state STREQUAL "done")
    return()
  endif()
  if(state STREQUAL "open")
    list(FIND path ${lib} at)
    list(SUBLIST path ${at} -1 cycle)
    list(APPEND cycle ${lib})
    list(JOIN cycle " -> " text)
    message(FATAL_ERROR "library dependency cycle: ${text}\n"
      "Libraries depend in one direction (encoder/README.md). Move the code "
      "that closes the cycle to the lower library, or let the upper one "
      "install a hook the lower one calls.")
  endif()
  set_property(GLOBAL PROPERTY _QV_LAYER_STATE_${lib} open)
  get_target_property(multiplicity ${lib} LINK_INTERFACE_MULTIPLICITY)
  if(multiplicity)
    message(FATAL_ERROR "${lib} sets LINK_INTERFACE_MULTIPLICITY: repeated link groups only hide a "
      "dependency cycle")
  endif()
  _qv_layer_deps(deps ${lib})
  list(APPEND path ${lib})
  set(closure)
  foreach(d IN LISTS deps)
    _qv_layer_visit(${d} "${path}")
    get_property(below GLOBAL PROPERTY _QV_LAYER_CLOSURE_${d})
    list(APPEND closure ${d} ${below})
  endforeach()
  list(REMOVE_DUPLICATES closure)
  set_property(GLOBAL PROPERTY _QV_LAYER_CLOSURE_${lib} ${closure})
  set_property(GLOBAL PROPERTY _QV_LAYER_STATE_${lib} done)
endfunction()

function(qv_check_layers)
  get_property(all GLOBAL PROPERTY QV_LIBRARIES)
  set(manifest "")
  foreach(lib IN LISTS all)
    _qv_layer_visit(${lib} "")
  endforeach()
  foreach(lib IN LISTS all)
    get_target_property(type ${lib} TYPE)
    if(type STREQUAL "STATIC_LIBRARY")
      get_property(closure GLOBAL PROPERTY _QV_LAYER_CLOSURE_${lib})
      list(JOIN closure " " below)
      string(APPEND manifest "${lib} $<TARGET_FILE:${lib}> ${below}\n")
    endif()
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/layers.txt CONTENT "${manifest}")
endfunction()
