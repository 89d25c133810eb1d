# The hardening a distribution expects of its binaries: position-independent
# executables, a read-only relocation table bound at start, a stack protector
# and, where the optimiser makes it work, checked buffer functions. Applied to
# every object, since one unhardened object spoils the whole binary.
include(CheckPIESupported)
check_pie_supported(LANGUAGES CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

add_compile_options(-fstack-protector-strong)
add_link_options(LINKER:-z,relro LINKER:-z,now)

# _FORTIFY_SOURCE needs optimisation and quarrels with AddressSanitizer; a
# packager who sets it in CMAKE_CXX_FLAGS keeps the level chosen there.
if(NOT QUILLPOST_SANITIZE AND NOT CMAKE_CXX_FLAGS MATCHES "_FORTIFY_SOURCE")
  add_compile_options("$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
endif()
