set(BENCH_LINKS brulon_cfdi_seal brulon_cfdi_bindings brulon_cfdi_xml PkgConfig::XSLT LibXml2::LibXml2)
