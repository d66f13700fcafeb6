# cmake -DSOURCE=<this folder> -DBUILD=<scratch> -DQV_CMAKE_DIR=<cmake/>
#       -DCHECK=<scripts/check-layers.sh> -P run.cmake
# Builds the two archives and expects the layer check to refuse them,
# naming the upward call.
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BUILD} -G Ninja -DQV_CMAKE_DIR=${QV_CMAKE_DIR}
                RESULT_VARIABLE result OUTPUT_QUIET)
if(result)
  message(FATAL_ERROR "configure of ${SOURCE} failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD} RESULT_VARIABLE result OUTPUT_QUIET)
if(result)
  message(FATAL_ERROR "build of ${SOURCE} failed")
endif()
execute_process(COMMAND ${CHECK} ${BUILD}/layers.txt RESULT_VARIABLE result ERROR_VARIABLE errors OUTPUT_QUIET)
if(result EQUAL 0)
  message(FATAL_ERROR "check-layers.sh passed a library that calls the one above it")
endif()
if(NOT errors MATCHES "qv_low calls qv_high, which it does not depend on: High\\(\\)")
  message(FATAL_ERROR "check-layers.sh failed without naming the upward call:\n${errors}")
endif()
message(STATUS "refused as expected: ${errors}")
