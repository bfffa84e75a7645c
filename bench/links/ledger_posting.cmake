set(BENCH_LINKS brulon_ledger brulon_base brulon_model brulon_test_support GTest::gtest)
