set(BENCH_LINKS brulon_cfdi_pac brulon_cfdi_strings brulon_cfdi_seal PkgConfig::XSLT LibXml2::LibXml2 OpenSSL::Crypto)
