set(FUZZ_LINKS brulon_office)
# The compound-file writer of the office tests wraps the fuzzed workbook streams.
target_sources(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/../office/biff8_writer.cpp)
target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/../office)
