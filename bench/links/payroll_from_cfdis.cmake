set(BENCH_LINKS brulon_payroll brulon_db brulon_base brulon_model brulon_test_support GTest::gtest)
