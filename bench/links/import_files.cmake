set(BENCH_LINKS brulon_import brulon_treasury brulon_office brulon_net brulon_db brulon_base brulon_model
  brulon_test_support GTest::gtest PkgConfig::MARIADB)
