set(FUZZ_LINKS brulon_office brulon_import)
