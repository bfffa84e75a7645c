set(BENCH_LINKS brulon_econta brulon_cfdi_xml brulon_db brulon_base brulon_model brulon_test_support GTest::gtest
    pugixml::pugixml)
