set(BENCH_LINKS brulon_documents brulon_treasury brulon_ledger brulon_db brulon_base brulon_model brulon_test_support GTest::gtest PkgConfig::MARIADB)
