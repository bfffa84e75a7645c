set(BENCH_LINKS brulon_office PkgConfig::XLSXWRITER)
