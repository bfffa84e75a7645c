set(BENCH_LINKS brulon_base PkgConfig::XLSXWRITER)
