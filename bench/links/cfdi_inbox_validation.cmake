set(BENCH_LINKS brulon_cfdi_inbox brulon_cfdi_seal brulon_db brulon_base brulon_model brulon_test_support
  PkgConfig::MARIADB OpenSSL::Crypto)
