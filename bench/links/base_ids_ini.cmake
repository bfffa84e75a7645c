set(BENCH_LINKS brulon_base)
