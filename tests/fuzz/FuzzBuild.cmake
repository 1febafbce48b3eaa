# Flags of the fuzz build: every target of ours carries libFuzzer's coverage and AddressSanitizer;
# the system libraries (qpdf, libjpeg-turbo, zlib) stay as they are.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "SKERVO_FUZZ needs clang: configure with -DCMAKE_CXX_COMPILER=clang++")
endif()
target_compile_options(skervo_common_cfg INTERFACE
    -fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer)
target_link_options(skervo_common_cfg INTERFACE -fsanitize=address)

# qpdf before 11.4 declares JSON_array's defaulted destructor inside JSON, where JSON is still
# incomplete, which clang rejects in C++20 (vector's destructor is constexpr there). A copy of
# that header with the destructor defined after the class, the same inline function, is put
# ahead of the system one.
if(qpdf_VERSION VERSION_LESS 11.4)
    find_file(SKERVO_QPDF_JSON_HEADER qpdf/JSON.hh REQUIRED)
    file(READ ${SKERVO_QPDF_JSON_HEADER} json_header)
    set(inline_destructor "        virtual ~JSON_array() = default;\n")
    set(guard_end "#endif // JSON_HH")
    string(FIND "${json_header}" "${inline_destructor}" destructor_at)
    string(FIND "${json_header}" "${guard_end}" guard_end_at)
    if(destructor_at EQUAL -1 OR guard_end_at EQUAL -1)
        message(FATAL_ERROR "${SKERVO_QPDF_JSON_HEADER} is not the one the clang copy expects")
    endif()
    string(REPLACE "${inline_destructor}" "        virtual ~JSON_array();\n"
        json_header "${json_header}")
    string(REPLACE "${guard_end}"
        "inline JSON::JSON_array::~JSON_array() = default;\n\n${guard_end}"
        json_header "${json_header}")
    set(shim_dir ${CMAKE_BINARY_DIR}/qpdf-for-clang)
    file(CONFIGURE OUTPUT ${shim_dir}/qpdf/JSON.hh CONTENT "${json_header}" @ONLY)
    target_include_directories(skervo_common_cfg SYSTEM BEFORE INTERFACE ${shim_dir})
endif()
