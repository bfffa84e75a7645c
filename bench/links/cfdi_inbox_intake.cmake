set(BENCH_LINKS brulon_cfdi_inbox brulon_db brulon_base brulon_model PkgConfig::MARIADB)
