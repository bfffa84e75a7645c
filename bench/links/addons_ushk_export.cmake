set(BENCH_LINKS brulon_addons_ushk brulon_model PkgConfig::MARIADB)
