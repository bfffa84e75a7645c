set(FUZZ_LINKS brulon_cfdi_pac)
