// libFuzzer target for the profile-file parser (not built by default; needs clang). From the
// top of the source tree:
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. -o fuzz_ini_file
//       tests/fuzz/fuzz_ini_file.cpp settings/ini_file.cpp platform/conversions.cpp
//       platform/errors.cpp
//   ./fuzz_ini_file -max_len=4096
// Aborts when a property of tests/fuzz/ini_properties.hpp fails.

#include "tests/fuzz/ini_properties.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::size_t choice = size == 0 ? 0 : std::size_t{data[0]} * 131 + size;
    const std::string failure = sonivel::testing::CheckIniProperties(bytes, choice);
    if (!failure.empty()) {
        std::fprintf(stderr, "%s\n", failure.c_str());
        std::abort();
    }
    std::int32_t value = 0;
    sonivel::ParseIniInteger(bytes, value);
    return 0;
}
