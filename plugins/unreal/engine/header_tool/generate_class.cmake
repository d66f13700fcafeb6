# The stand-in engine's header tool: reads one header with a UCLASS and
# writes, into OUT_DIR, <name>.generated.h (the body GENERATED_BODY() names
# and CURRENT_FILE_ID) and <name>.gen.cpp (the class's registration at
# load: "/Script/<MODULE>", the class name without its prefix, its super
# class, the class comment as tool tip).
# Run as: cmake -DHEADER=<file> -DMODULE=<name> -DOUT_DIR=<dir> -P generate_class.cmake
foreach(var HEADER MODULE OUT_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "header tool: ${var} is not set")
  endif()
endforeach()

get_filename_component(stem "${HEADER}" NAME_WE)
file(READ "${HEADER}" content)
# One element per line (semicolons in the text would split lines: protect them).
string(REPLACE ";" "\\;" content "${content}")
string(REPLACE "\n" ";" lines "${content}")

set(number 0)
set(uclass_line "")
set(body_line "")
set(class_name "")
set(super_name "")
set(comment "")
set(in_comment FALSE)
set(pending_comment "")
foreach(line IN LISTS lines)
  math(EXPR number "${number} + 1")
  if(in_comment)
    if(line MATCHES "\\*/")
      string(REGEX REPLACE "\\*/.*" "" part "${line}")
      set(in_comment FALSE)
    else()
      set(part "${line}")
    endif()
    string(STRIP "${part}" part)
    if(part MATCHES "^\\*")
      string(SUBSTRING "${part}" 1 -1 part)
      string(STRIP "${part}" part)
    endif()
    if(part)
      string(APPEND pending_comment " ${part}")
    endif()
    continue()
  endif()
  if(line MATCHES "^[ \t]*/\\*\\*")
    set(pending_comment "")
    string(REGEX REPLACE "^[ \t]*/\\*\\*" "" part "${line}")
    if(part MATCHES "\\*/")
      string(REGEX REPLACE "\\*/.*" "" part "${part}")
    else()
      set(in_comment TRUE)
    endif()
    string(STRIP "${part}" part)
    if(part)
      string(APPEND pending_comment " ${part}")
    endif()
    continue()
  endif()
  if(line MATCHES "^[ \t]*UCLASS[ \t]*\\(")
    if(uclass_line)
      message(FATAL_ERROR "header tool: ${HEADER} holds more than one UCLASS")
    endif()
    set(uclass_line ${number})
    string(STRIP "${pending_comment}" comment)
    continue()
  endif()
  if(uclass_line AND NOT class_name AND line MATCHES "^[ \t]*class[ \t]+([A-Z0-9_]+_API[ \t]+)?([AU][A-Za-z0-9_]*)[ \t]*:[ \t]*public[ \t]+([AU][A-Za-z0-9_]*)")
    set(class_name "${CMAKE_MATCH_2}")
    set(super_name "${CMAKE_MATCH_3}")
    continue()
  endif()
  if(class_name AND NOT body_line AND line MATCHES "GENERATED_BODY[ \t]*\\([ \t]*\\)")
    set(body_line ${number})
  endif()
  if(NOT line MATCHES "^[ \t]*$")
    set(pending_comment "")
  endif()
endforeach()

if(NOT uclass_line OR NOT class_name OR NOT body_line)
  message(FATAL_ERROR "header tool: ${HEADER} needs a UCLASS, a class deriving from an engine class and GENERATED_BODY()")
endif()

string(SUBSTRING "${class_name}" 1 -1 bare_name)
set(file_id "${stem}_h")
string(REPLACE "\\" "\\\\" tooltip "${comment}")
string(REPLACE "\"" "\\\"" tooltip "${tooltip}")

# A class that declares its own object-initializer constructor keeps it;
# otherwise the body gives the one the object system calls.
set(constructor "")
if(NOT content MATCHES "${class_name}[ \t]*\\([ \t]*const[ \t]+FObjectInitializer[ \t]*&")
  set(constructor "  explicit ${class_name}(const FObjectInitializer& initializer) : Super(initializer) {} \\\n")
endif()

set(header "#pragma once
// Written by the build's header tool from ${stem}.h; not edited by hand.
#include \"UObject/Class.h\"
#include \"UObject/ObjectMacros.h\"

#undef CURRENT_FILE_ID
#define CURRENT_FILE_ID ${file_id}
#define ${file_id}_${body_line}_GENERATED_BODY \\
 public: \\
  using Super = ${super_name}; \\
  using ThisClass = ${class_name}; \\
  static UClass* StaticClass(); \\
${constructor} private:
")

set(source "// Written by the build's header tool from ${stem}.h; not edited by hand.
#include \"${HEADER}\"

namespace {
UObject* Construct_${class_name}(const FObjectInitializer& initializer) { return new ${class_name}(initializer); }
}  // namespace

UClass* ${class_name}::StaticClass() {
  static UClass* cls = UClass::Register({\"${bare_name}\", \"/Script/${MODULE}\", ${super_name}::StaticClass(),
                                        \"${tooltip}\", &Construct_${class_name}});
  return cls;
}

// Registered when the module's code is loaded, as the engine registers a
// module's classes.
[[maybe_unused]] static UClass* const Registered_${class_name} = ${class_name}::StaticClass();
")

# Rewritten only when the text changes, so an unchanged header rebuilds nothing.
function(write_if_changed path text)
  set(old "")
  if(EXISTS "${path}")
    file(READ "${path}" old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE "${path}" "${text}")
  endif()
endfunction()
write_if_changed("${OUT_DIR}/${stem}.generated.h" "${header}")
write_if_changed("${OUT_DIR}/${stem}.gen.cpp" "${source}")
