set(BENCH_LINKS brulon_addons_falbrook brulon_model PkgConfig::MARIADB)
