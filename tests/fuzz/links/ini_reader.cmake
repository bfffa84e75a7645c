set(FUZZ_LINKS brulon_base)
