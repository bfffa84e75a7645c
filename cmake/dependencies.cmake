# Every outside library the project links, found once. Targets are linked
# PRIVATE by the folders that use them, so heavy headers stay out of the
# public interface of our libraries.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(pugixml REQUIRED)
find_package(nlohmann_json REQUIRED)

find_package(CLI11 REQUIRED)
find_package(LibXml2 REQUIRED)

pkg_check_modules(MARIADB REQUIRED IMPORTED_TARGET libmariadb)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
# Streaming ZIP writing (archives of many files, written entry by entry).
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
pkg_check_modules(XLSXWRITER REQUIRED IMPORTED_TARGET xlsxwriter)
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(XMLSEC REQUIRED IMPORTED_TARGET xmlsec1-openssl)
pkg_check_modules(XSLT REQUIRED IMPORTED_TARGET libxslt)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc)
pkg_check_modules(MUPARSER IMPORTED_TARGET muparser)

if(BRULON_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(BRULON_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
