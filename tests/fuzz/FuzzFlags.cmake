# libFuzzer needs clang; every library is built with its coverage hooks and
# under AddressSanitizer and UndefinedBehaviorSanitizer, so this runs before
# the libraries are added.
include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_FLAGS -fsanitize=fuzzer)
set(CMAKE_REQUIRED_LINK_OPTIONS -fsanitize=fuzzer)
check_cxx_source_compiles([[
#include <cstddef>
#include <cstdint>
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }
]] QUILLPOST_HAVE_LIBFUZZER)
unset(CMAKE_REQUIRED_FLAGS)
unset(CMAKE_REQUIRED_LINK_OPTIONS)

if(QUILLPOST_HAVE_LIBFUZZER)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # Debian's clang only recommends the package of its libFuzzer runtime.
  message(WARNING "QUILLPOST_FUZZ: clang cannot link -fsanitize=fuzzer: its libFuzzer runtime "
                  "is missing (scripts/setup-deps --fuzz installs it); the fuzz targets are left out")
else()
  message(WARNING "QUILLPOST_FUZZ: ${CMAKE_CXX_COMPILER_ID} cannot build with -fsanitize=fuzzer "
                  "(configure with CXX=clang++); the fuzz targets are left out")
endif()
