set(BENCH_LINKS brulon_cfdi_pac brulon_pac_doubles CURL::libcurl)
