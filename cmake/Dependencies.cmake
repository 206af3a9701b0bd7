# Every dependency comes from Debian 12 packages installed by tools/install-deps.
set(CMAKE_AUTOMOC ON)
set(CMAKE_AUTOUIC ON)
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Network Xml PrintSupport Test)
find_package(TIFF REQUIRED)
find_package(JPEG REQUIRED)
find_package(PNG REQUIRED)
find_package(ZLIB REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil libswscale)
# The TIFF codec checks Deflate strips and tiles with the decoder libtiff uses.
pkg_check_modules(DEFLATE REQUIRED IMPORTED_TARGET libdeflate)
# It reads the size of a JBIG strip's image as libtiff's decoder will, before
# that decoder allocates for it.
find_path(JBIG_INCLUDE_DIR jbig.h REQUIRED)
find_library(JBIG_LIBRARY jbig REQUIRED)
# The wall's window forgets the states a window manager left on it.
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
find_package(Threads REQUIRED)
if(KOV_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(KOV_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
