set(FUZZ_LINKS brulon_db OpenSSL::Crypto nlohmann_json::nlohmann_json)
