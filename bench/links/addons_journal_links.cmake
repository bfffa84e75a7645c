set(BENCH_LINKS brulon_addon_kessa brulon_model PkgConfig::MARIADB)
