# Every library comes from a Debian package (scripts/install-deps).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
# pugixml: the tests' reference XML reader only.
find_package(pugixml REQUIRED)
find_package(ZLIB REQUIRED)
find_package(spdlog REQUIRED)
find_package(fmt REQUIRED)
pkg_check_modules(CRYPTO REQUIRED IMPORTED_TARGET libcrypto)
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
# RE2: the shot rules' regular expressions, matched in time linear in the name.
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
# libpq: the team history on a PostgreSQL server.
pkg_check_modules(LIBPQ REQUIRED IMPORTED_TARGET libpq)
# libcurl: webhook posts.
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
# ISA-L inflates gzip about three times faster than zlib; zlib reads when it is missing.
pkg_check_modules(ISAL IMPORTED_TARGET libisal)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libswscale libavutil)
pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
pkg_check_modules(XLSXWRITER REQUIRED IMPORTED_TARGET xlsxwriter)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
# libnotify: the desktop's notifications of saves.
pkg_check_modules(LIBNOTIFY REQUIRED IMPORTED_TARGET libnotify)
# kainjow mustache is one header (libkainjow-mustache-dev).
find_path(MUSTACHE_INCLUDE_DIR NAMES mustache.hpp PATH_SUFFIXES kainjow REQUIRED)
