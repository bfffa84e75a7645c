set(BENCH_LINKS brulon_addons_zimzam_smb brulon_addons_frame brulon_office brulon_db brulon_base brulon_model
  PkgConfig::MARIADB PkgConfig::XLSXWRITER)
# The upload's report is an XLSX workbook written by the office tests' writer.
target_sources(bench_addons_smb_linking PRIVATE ${PROJECT_SOURCE_DIR}/tests/office/sample_sheets.cpp
  ${PROJECT_SOURCE_DIR}/tests/office/biff8_writer.cpp)
target_include_directories(bench_addons_smb_linking PRIVATE ${PROJECT_SOURCE_DIR}/tests/office)
