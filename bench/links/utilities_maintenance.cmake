set(BENCH_LINKS brulon_utilities brulon_model PkgConfig::MARIADB)
