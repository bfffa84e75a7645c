set(BENCH_LINKS brulon_import brulon_treasury brulon_office brulon_net brulon_db brulon_base brulon_model
  PkgConfig::MARIADB)
