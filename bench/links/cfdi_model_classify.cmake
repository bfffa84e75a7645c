set(BENCH_LINKS brulon_cfdi_model pugixml::pugixml)
