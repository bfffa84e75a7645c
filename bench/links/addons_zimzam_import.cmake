set(BENCH_LINKS brulon_addons_zimzam brulon_addons_frame brulon_api_standin brulon_net brulon_office brulon_db
  brulon_base brulon_model PkgConfig::MARIADB PkgConfig::XLSXWRITER)
