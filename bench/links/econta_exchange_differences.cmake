set(BENCH_LINKS brulon_econta brulon_model PkgConfig::MARIADB)
