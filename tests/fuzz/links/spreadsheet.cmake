set(FUZZ_LINKS brulon_office)
