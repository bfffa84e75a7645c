set(BENCH_LINKS brulon_reports PkgConfig::XLSXWRITER)
