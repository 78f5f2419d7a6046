# Formats: zlib as the independent reference decoder and a builder of hand-made zip archives.
find_package(ZLIB REQUIRED)
list(APPEND KV_TEST_SUPPORT_SOURCES support/zlib_reference.cpp support/zip_builder.cpp support/python_check.cpp)
list(APPEND KV_TEST_SUPPORT_LIBS ZLIB::ZLIB)
