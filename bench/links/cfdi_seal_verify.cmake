set(BENCH_LINKS brulon_cfdi_seal OpenSSL::Crypto)
