set(BENCH_LINKS brulon_addons_norvanta brulon_addons_frame brulon_office brulon_db brulon_base brulon_model
  PkgConfig::MARIADB PkgConfig::XLSXWRITER)
