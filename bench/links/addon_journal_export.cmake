set(BENCH_LINKS brulon_addons_falbrook brulon_model brulon_test_support GTest::gtest PkgConfig::MARIADB)
