set(BENCH_LINKS brulon_addons_falbrook brulon_addons_frame brulon_office brulon_db brulon_base brulon_model
  PkgConfig::MARIADB)
# The vendor list is an XLS workbook written by the office tests' BIFF8 writer.
target_sources(bench_addon_cancel_lists PRIVATE ${PROJECT_SOURCE_DIR}/tests/office/biff8_writer.cpp)
target_include_directories(bench_addon_cancel_lists PRIVATE ${PROJECT_SOURCE_DIR}/tests/office)
