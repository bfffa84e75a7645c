set(BENCH_LINKS brulon_db brulon_model PkgConfig::MARIADB)
