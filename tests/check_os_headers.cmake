# Fails when a source under encoder/ or plugins/ includes an operating-system header:
# sockets, files, folders and processes reach the system only through
# platform/. Run as: cmake -DROOT=<source dir> -P check_os_headers.cmake
set(forbidden "sys/[a-z_]+|netinet/[a-z_]+|arpa/[a-z_]+|net/[a-z_]+|linux/[a-z_]+|netdb|unistd|fcntl|dirent|poll|ifaddrs|pthread|dlfcn|spawn|semaphore|sched")
file(GLOB_RECURSE sources "${ROOT}/encoder/*.h" "${ROOT}/encoder/*.hpp" "${ROOT}/encoder/*.c" "${ROOT}/encoder/*.cc"
     "${ROOT}/encoder/*.cpp" "${ROOT}/plugins/*.h" "${ROOT}/plugins/*.hpp" "${ROOT}/plugins/*.c" "${ROOT}/plugins/*.cc"
     "${ROOT}/plugins/*.cpp")
set(found "")
foreach(src IN LISTS sources)
  file(STRINGS "${src}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*<(${forbidden})\\.h>")
  foreach(line IN LISTS lines)
    file(RELATIVE_PATH rel "${ROOT}" "${src}")
    string(APPEND found "  ${rel}: ${line}\n")
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "Operating-system headers above platform/ (use the platform layer):\n${found}")
endif()
list(LENGTH sources count)
message(STATUS "${count} sources under encoder/ and plugins/ include no operating-system header")
