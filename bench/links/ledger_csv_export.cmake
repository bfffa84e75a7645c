set(BENCH_LINKS brulon_ledger brulon_base brulon_model PkgConfig::MARIADB)
