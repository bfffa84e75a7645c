set(BENCH_LINKS brulon_treasury brulon_office brulon_db brulon_base brulon_model PkgConfig::MARIADB
  PkgConfig::XLSXWRITER)
