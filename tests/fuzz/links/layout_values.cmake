set(FUZZ_LINKS brulon_import)
