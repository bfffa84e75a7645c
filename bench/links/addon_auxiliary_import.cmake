set(BENCH_LINKS brulon_addons_falbrook brulon_addons_frame brulon_office brulon_db brulon_base brulon_model
  PkgConfig::MARIADB PkgConfig::XLSXWRITER)
# The auxiliary is an XLSX workbook written by the office tests' sheet writer.
target_sources(bench_addon_auxiliary_import PRIVATE ${PROJECT_SOURCE_DIR}/tests/office/biff8_writer.cpp
  ${PROJECT_SOURCE_DIR}/tests/office/sample_sheets.cpp)
target_include_directories(bench_addon_auxiliary_import PRIVATE ${PROJECT_SOURCE_DIR}/tests/office)
