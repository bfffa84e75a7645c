set(BENCH_LINKS brulon_base brulon_model PkgConfig::MARIADB)
