set(FUZZ_LINKS brulon_office)
# The compound-file writer of the office tests wraps the fuzzed workbook streams.
target_sources(fuzz_xls_reader PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/../office/biff8_writer.cpp)
target_include_directories(fuzz_xls_reader PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/../office)
