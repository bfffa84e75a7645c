set(BENCH_LINKS brulon_ledger PkgConfig::MUPARSER)
