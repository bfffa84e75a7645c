#pragma once
// The CFDI INI document of a sales invoice, credit note or transfer (a
// purchases_sales_master row): the key=value text of the CFDI that the
// emission hands to the API server, which builds, seals and stamps the XML.
// Both builders answer its transport form: the UTF-8 text, every line ended
// by CR LF, as one line of Base64. Values that cannot be determined carry a
// mark beginning "**¡ERROR!**" and the build goes on; any failure raises
// EXDataHttpException with status 999, code "9" and the first failure's
// message ("Id:" + id + " purchases_sales_master not found", "Error: PAC
// Selection", a failed query's answer, ...).

#include <string>
#include <string_view>

#include "base/xdata_http_exception.h"

namespace brulon {

class TZRKDatabase0;

// CFDI 3.3, or the 2.2 layout when the entity's PAC key is "cfd".
std::string Cfdi33CreateIniB64(TZRKDatabase0& gateway, std::string_view id);
// CFDI 4.0.
std::string Cfdi40CreateIniB64(TZRKDatabase0& gateway, std::string_view id);

}  // namespace brulon
