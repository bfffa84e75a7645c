set(BENCH_LINKS brulon_cfdi_bindings pugixml::pugixml)
