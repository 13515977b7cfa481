# Warning and code-generation settings shared by the library, tests, tools and benchmarks.

# Exact float contracts: no fused multiply-add, no fast-math reassociation.
set(BRIVANE_EXACT_FP_FLAGS -ffp-contract=off -fno-fast-math)

set(BRIVANE_WARNING_FLAGS
  -Wall -Wextra -Wpedantic -Wshadow -Wundef -Wformat=2 -Wconversion -Wcast-qual
  -Wmissing-declarations -Wimplicit-fallthrough -Wvla)
set(BRIVANE_CXX_WARNING_FLAGS -Wnon-virtual-dtor -Woverloaded-virtual -Wold-style-cast)
if(BRIVANE_WERROR)
  list(APPEND BRIVANE_WARNING_FLAGS -Werror)
endif()

set(BRIVANE_SANITIZER_FLAGS "")
if(BRIVANE_SANITIZE STREQUAL "address")
  set(BRIVANE_SANITIZER_FLAGS -fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all -fno-omit-frame-pointer)
elseif(BRIVANE_SANITIZE STREQUAL "thread")
  set(BRIVANE_SANITIZER_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
elseif(NOT BRIVANE_SANITIZE STREQUAL "")
  message(FATAL_ERROR "BRIVANE_SANITIZE must be '', 'address' or 'thread'")
endif()
if(BRIVANE_SANITIZER_FLAGS)
  add_compile_options(${BRIVANE_SANITIZER_FLAGS})
  add_link_options(${BRIVANE_SANITIZER_FLAGS})
endif()

# Strict warnings for the project's own targets (third-party code such as googletest keeps its own).
function(brivane_strict_warnings target)
  target_compile_options(${target} PRIVATE ${BRIVANE_WARNING_FLAGS} ${BRIVANE_EXACT_FP_FLAGS}
    $<$<COMPILE_LANGUAGE:CXX>:${BRIVANE_CXX_WARNING_FLAGS}>)
endfunction()

if(MINGW)
  # One self-contained DLL and self-contained test programs: no runtime DLLs beside them.
  add_link_options(-static)
endif()

# A kernel file built for a wider instruction set (ISA: its -m flag, or "" for the baseline),
# only called after a run-time check of the CPU. Under mingw, AVX code gets unaligned vector
# moves: Windows keeps the stack 16-byte aligned, so an aligned 32- or 64-byte spill could fault.
# OPTIMIZE: -O3 outside Debug builds, for the hot kernels measured faster with it.
function(brivane_kernel_source file)
  cmake_parse_arguments(PARSE_ARGV 1 arg "OPTIMIZE" "ISA" "")
  set(options ${arg_ISA})
  if(arg_OPTIMIZE)
    list(APPEND options "$<$<NOT:$<CONFIG:Debug>>:-O3>")
  endif()
  if(MINGW AND arg_ISA MATCHES "^-mavx")
    list(APPEND options -Wa,-muse-unaligned-vector-move)
  endif()
  set_source_files_properties(${file} PROPERTIES COMPILE_OPTIONS "${options}")
endfunction()
