set(BENCH_LINKS brulon_test_support brulon_api_standin brulon_db brulon_base brulon_model GTest::gtest)
# It runs the program itself: one and two servers on the plain MariaDB.
add_dependencies(bench_${name} brulon-backend)
target_compile_definitions(bench_${name} PRIVATE BRULON_BACKEND_PROGRAM="$<TARGET_FILE:brulon-backend>")
