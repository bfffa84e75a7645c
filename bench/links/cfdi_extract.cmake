set(BENCH_LINKS brulon_cfdi_extract brulon_model brulon_test_support GTest::gtest pugixml::pugixml PkgConfig::MARIADB)
