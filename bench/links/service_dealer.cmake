set(BENCH_LINKS brulon_service brulon_api_standin brulon_model PkgConfig::MARIADB)
