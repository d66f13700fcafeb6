# Writes the kernel source as a C++ raw string: cmake -DIN=x.cl -DOUT=x.h -P embed_cl.cmake
file(READ ${IN} text)
file(WRITE ${OUT} "// Generated from pack_kernels.cl.\n#pragma once\ninline constexpr const char kPackKernelsSource[] = R\"QVCL(${text})QVCL\";\n")
