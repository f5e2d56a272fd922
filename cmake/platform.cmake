# The platform switch, included once by the top CMakeLists.txt: it finds what
# the platform's files need and sets what the rest of the build follows:
#   ORVANE_PLATFORM            "posix" (Linux) or "windows" (the MinGW cross build)
#   ORVANE_PLATFORM_SOURCES    the platform's files of the server library, in src/
#   ORVANE_PLATFORM_LIBRARIES  what the server library links for them
#   ORVANE_SERVER_LINK_OPTIONS how the server executable is linked
#   ORVANE_HTTP_FRONT_SOURCES  the HTTP front (--http), in src/remote/: Boost.Beast
#                              and its routes on Linux; on Windows the file that
#                              says it is not available there yet
# The token store in Redis (src/store/, over hiredis) is Linux's alone.
if(WIN32)
  set(ORVANE_PLATFORM windows)
  # The Windows cross build (cmake/toolchains/, scripts/cross-build.sh): the
  # server alone, on the system's WinHTTP and BCrypt instead of libcurl and
  # OpenSSL, with Brotli's decoder from third_party/ (orvane_brotli_dec).
  if(ORVANE_SANITIZE OR ORVANE_FUZZ OR ORVANE_SANITIZE_THREAD)
    message(FATAL_ERROR "ORVANE_SANITIZE, ORVANE_SANITIZE_THREAD and ORVANE_FUZZ are Linux builds")
  endif()
  enable_language(C)
  add_subdirectory(third_party/brotli)
  # Unicode Win32 API (UTF-16 at the system's interfaces), a lean windows.h
  # without min/max macros, and the API of Windows 10.
  add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
  # GCC 12 reports overlapping copies that cannot happen inside std::string
  # at -O2 and above (GCC bug 105329, fixed in GCC 13), e.g. for
  # `s = "/";` or `"//" + std::move(s)`; Debian's MinGW-w64 compilers are
  # GCC 12.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(orvane_warnings INTERFACE -Wno-restrict)
  endif()

  # nlohmann/json and tl::expected are header-only: the build machine's
  # Debian packages serve, but its include folder would bring Linux's C
  # headers along. A folder of links to just those two takes its place.
  set(ORVANE_HOST_INCLUDE_DIR /usr/include CACHE PATH
    "Folder holding the nlohmann/ and tl/ headers for the Windows build")
  set(host_headers ${CMAKE_BINARY_DIR}/host-headers)
  foreach(header nlohmann/json.hpp tl/expected.hpp)
    if(NOT EXISTS ${ORVANE_HOST_INCLUDE_DIR}/${header})
      message(FATAL_ERROR "${ORVANE_HOST_INCLUDE_DIR}/${header} is missing "
        "(packages nlohmann-json3-dev and libexpected-dev: scripts/install-deps.sh)")
    endif()
    get_filename_component(folder ${header} DIRECTORY)
    file(MAKE_DIRECTORY ${host_headers})
    file(CREATE_LINK ${ORVANE_HOST_INCLUDE_DIR}/${folder} ${host_headers}/${folder} SYMBOLIC)
  endforeach()
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${host_headers})
  add_library(tl::expected INTERFACE IMPORTED)
  target_include_directories(tl::expected SYSTEM INTERFACE ${host_headers})

  option(ORVANE_WINDOWS_CHECKS "Build the checks of the Windows files (tests/windows/*_check)" OFF)
  set(ORVANE_PLATFORM_SOURCES
    http/winhttp_exchange.cpp
    http/portable_url.cpp
    crypto/bcrypt_crypto.cpp
    platform/windows_console.cpp
    platform/windows_files.cpp)
  set(ORVANE_PLATFORM_LIBRARIES orvane_brotli_dec winhttp bcrypt)
  set(ORVANE_HTTP_FRONT_SOURCES remote/windows_http_front.cpp)
  # One self-contained .exe: the C++ and thread runtimes linked in, only
  # system DLLs imported.
  set(ORVANE_SERVER_LINK_OPTIONS -static)
else()
  set(ORVANE_PLATFORM posix)
  find_package(PkgConfig REQUIRED)
  find_package(CURL REQUIRED)
  find_package(OpenSSL REQUIRED COMPONENTS Crypto)
  find_package(nlohmann_json 3.10 REQUIRED)
  find_package(tl-expected REQUIRED)
  pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
  # The Redis token store's client (libhiredis-dev 0.14).
  pkg_check_modules(HIREDIS REQUIRED IMPORTED_TARGET hiredis)
  # Boost.Beast and Boost.Asio, header-only (libboost1.81-dev).
  find_package(Boost 1.81 REQUIRED)
  set(ORVANE_PLATFORM_SOURCES
    http/curl_hop.cpp
    http/curl_exchange.cpp
    http/curl_multi_exchange.cpp
    http/curl_transfer.cpp
    http/curl_url.cpp
    crypto/openssl_crypto.cpp
    oauth/openssl_jwks.cpp
    oauth/openssl_jwt.cpp
    oauth/issuer.cpp
    platform/posix_console.cpp
    platform/posix_files.cpp
    store/store_settings.cpp
    store/redis_token_store.cpp)
  set(ORVANE_PLATFORM_LIBRARIES CURL::libcurl OpenSSL::Crypto PkgConfig::BROTLIDEC Boost::headers
    PkgConfig::HIREDIS)
  set(ORVANE_HTTP_FRONT_SOURCES
    remote/posix_http_front.cpp
    remote/listener.cpp
    remote/session.cpp
    remote/call_gate.cpp
    remote/routes.cpp
    remote/api_keys.cpp)
  set(ORVANE_SERVER_LINK_OPTIONS "")
endif()
