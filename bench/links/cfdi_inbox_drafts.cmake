set(BENCH_LINKS brulon_cfdi_inbox brulon_base)
