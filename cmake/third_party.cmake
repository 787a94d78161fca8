# Every outside library the agent uses, behind one interface target.
add_library(orvik_third_party INTERFACE)

if(WIN32)
  # Debian's header-only libraries live in /usr/include, which must never be on
  # a mingw include path: give the Windows builds a folder of links to them.
  set(TP_INC ${CMAKE_BINARY_DIR}/third_party_include)
  file(MAKE_DIRECTORY ${TP_INC})
  foreach(dir nlohmann stb)
    if(NOT EXISTS ${TP_INC}/${dir})
      file(CREATE_LINK /usr/include/${dir} ${TP_INC}/${dir} SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(orvik_third_party SYSTEM INTERFACE ${TP_INC})
  target_compile_definitions(orvik_third_party INTERFACE
    UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00 WINVER=0x0A00)
  target_link_libraries(orvik_third_party INTERFACE
    gcrypt gpg-error z winhttp ws2_32 crypt32 ncrypt bcrypt ole32 oleaut32 uuid secur32
    shell32 user32 gdi32 advapi32 comdlg32 version psapi wtsapi32 dbghelp windowscodecs credui)
  target_link_options(orvik_third_party INTERFACE -static -static-libgcc -static-libstdc++)
else()
  find_package(Threads REQUIRED)
  find_package(OpenSSL REQUIRED)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(GCRYPT REQUIRED IMPORTED_TARGET libgcrypt)
  pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
  find_package(ZLIB REQUIRED)
  target_link_libraries(orvik_third_party INTERFACE
    PkgConfig::GCRYPT PkgConfig::UTF8PROC ZLIB::ZLIB OpenSSL::SSL OpenSSL::Crypto Threads::Threads)
endif()
