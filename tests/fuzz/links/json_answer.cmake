set(FUZZ_LINKS brulon_net nlohmann_json::nlohmann_json)
