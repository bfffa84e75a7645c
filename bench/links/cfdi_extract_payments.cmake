set(BENCH_LINKS brulon_cfdi_extract brulon_model pugixml::pugixml PkgConfig::MARIADB)
