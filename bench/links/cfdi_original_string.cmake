set(BENCH_LINKS brulon_cfdi_strings brulon_cfdi_bindings brulon_cfdi_xml PkgConfig::XSLT LibXml2::LibXml2)
