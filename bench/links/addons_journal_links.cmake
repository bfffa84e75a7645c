set(BENCH_LINKS brulon_addons_kessa brulon_model PkgConfig::MARIADB)
