#!/usr/bin/env bash
# Creates the demo databases on the private MariaDB server and writes the
# settings the demo server runs with, under var/demo:
#   brulon_demo_global                      the global database (two entities on server 1)
#   brulon_demo_company_a, _company_b       their company databases
#   var/demo/server.ini, var/demo/db.ini    settings of brulon-backend
# Tables come from the generated DDL of the build (build/db/*.sql) and the
# seed data from db/demo/. Databases that exist are kept; --reset drops and
# creates them again. The database user (named as the databases' prefix) and
# the master PIN are made up per setup and written only to var/demo (mode
# 600) by scripts/demo-settings.sh, which keeps the files as the user left
# them unless --reset.
# The tests set up a demo of their own beside the user's: BRULON_DEMO_DIR is
# its folder (not var/demo) and BRULON_DEMO_DB the prefix of its databases
# and the name of its user (not brulon_demo).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${BRULON_BUILD_DIR:-$root/build}"
demo="${BRULON_DEMO_DIR:-$root/var/demo}"
db="${BRULON_DEMO_DB:-brulon_demo}"
[[ "$db" =~ ^[a-z][a-z0-9_]{0,40}$ ]] || { echo "BRULON_DEMO_DB: letters, digits and _ only: $db" >&2; exit 2; }
export BRULON_DEMO_DB="$db"  # scripts/demo-settings.sh names them
# The private server as scripts/db-start.sh started it.
db_var="${BRULON_DB_DIR:-$root/var/mariadb}"
sock="$db_var/mysqld.sock"
db_port=$(cat "$db_var/port" 2>/dev/null || echo "${BRULON_DB_PORT:-33061}")
api_port="${BRULON_API_PORT:-18090}"
reset=0
[ "${1:-}" = "--reset" ] && reset=1

sql() { mariadb --no-defaults -S "$sock" -uroot "$@"; }

for f in global company; do
  [ -f "$build/db/$f.sql" ] || { echo "Missing $build/db/$f.sql: build first (scripts/build.sh)" >&2; exit 1; }
done

exists() { [ -n "$(sql -N -e "SHOW DATABASES LIKE '$1'")" ]; }

create_db() {  # name ddl
  if [ "$reset" = 1 ]; then sql -e "DROP DATABASE IF EXISTS \`$1\`"; fi
  if exists "$1"; then return 1; fi
  sql -e "CREATE DATABASE \`$1\` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci"
  sql "$1" < "$2"
}

if create_db "${db}_global" "$build/db/global.sql"; then
  # The seed names the demo's company databases; these are the prefix's.
  sed "s/'brulon_demo_company_/'${db}_company_/" "$root/db/demo/global_seed.sql" | sql "${db}_global"
  sql "${db}_global" < "$root/db/statutory/payroll_tables.sql"
  echo "Created ${db}_global"
fi
# The demo bank statement workbook (ZIP) travels as a hexadecimal literal.
statement_zip=$(od -An -v -tx1 "$root/db/demo/bank_statement.zip" | tr -d ' \n')
# So does the ZIP of CFDI files for validation (a ZIP wrapping the uploaded one).
cfdi_zip=$(od -An -v -tx1 "$root/db/demo/cfdi_intake.zip" | tr -d ' \n')
# The demo GL journal layout (a zipped workbook of two journals), the same way.
journals_zip=$(od -An -v -tx1 "$root/db/demo/gl_journals_layout.zip" | tr -d ' \n')
# The norvanta add-on's workbook of paid supplier invoices (ZIP), the same way.
norvanta_zip=$(od -An -v -tx1 "$root/db/demo/norvanta_pis.zip" | tr -d ' \n')
# And the bank's bk002 statement CSV of June (zipped), queued twice.
bk002_zip=$(od -An -v -tx1 "$root/db/demo/bank_statement_bk002.zip" | tr -d ' \n')
# The Zimzam add-on's invoicing report of three lines (ZIP), the same way.
zimzam_zip=$(od -An -v -tx1 "$root/db/demo/zimzam_report.zip" | tr -d ' \n')
# Its SMB payment report and finance wallet of two payments (each a ZIP).
zimzam_payments_zip=$(od -An -v -tx1 "$root/db/demo/zimzam_smb_payments.zip" | tr -d ' \n')
zimzam_wallet_zip=$(od -An -v -tx1 "$root/db/demo/zimzam_finance_wallet.zip" | tr -d ' \n')
# And the received CFDI 3.3 that becomes a purchase invoice.
cfdi33_xml=$(od -An -v -tx1 "$root/db/demo/received_cfdi33.xml" | tr -d ' \n')
# The test CSD and the stamped CFDI of the cancellation requests, the same way.
hex() { od -An -v -tx1 "$1" | tr -d ' \n'; }
csd_key=$(hex "$root/db/demo/csd_EKU9003173C9.key.scrambled")
csd_cert=$(hex "$root/db/demo/csd_EKU9003173C9.cer.b64")
cancel_cfdi=$(hex "$root/db/demo/cancel_cfdi40.xml")
# The two stamped invoices of May that the CFDI export request zips.
export_xml1=$(hex "$root/db/demo/export_cfdi40_1.xml")
export_xml2=$(hex "$root/db/demo/export_cfdi40_2.xml")
# The issued CFDI 3.2 whose addenda the falbrook add-on links to its journal.
issued_cfdi32=$(hex "$root/db/demo/issued_cfdi32.xml")
seed_company() {  # database entity company name cancellation-pac
  if create_db "$1" "$build/db/company.sql"; then
    sql "$1" -e "SET @entity_id='$2', @company_id='$3', @company_name='$4', @statement_zip=UNHEX('$statement_zip'),
                 @cfdi_zip=UNHEX('$cfdi_zip'), @cfdi33_xml=CONVERT(UNHEX('$cfdi33_xml') USING utf8mb4),
                 @journals_zip=UNHEX('$journals_zip'), @norvanta_zip=UNHEX('$norvanta_zip'),
                 @bk002_zip=UNHEX('$bk002_zip'), @zimzam_zip=UNHEX('$zimzam_zip'),
                 @zimzam_payments_zip=UNHEX('$zimzam_payments_zip'), @zimzam_wallet_zip=UNHEX('$zimzam_wallet_zip'),
                 @csd_key=CONVERT(UNHEX('$csd_key') USING utf8mb4), @csd_cert=CONVERT(UNHEX('$csd_cert') USING utf8mb4),
                 @cancel_cfdi=CONVERT(UNHEX('$cancel_cfdi') USING utf8mb4), @cancel_pac='$5',
                 @export_xml1=CONVERT(UNHEX('$export_xml1') USING utf8mb4),
                 @export_xml2=CONVERT(UNHEX('$export_xml2') USING utf8mb4),
                 @issued_cfdi32=CONVERT(UNHEX('$issued_cfdi32') USING utf8mb4);
                 SOURCE $root/db/demo/company_seed.sql;"
    if [ "$1" = "${db}_company_a" ]; then
      fresh_company_a=1
      # Company A's database runs the falbrook add-on: its in-box intake and
      # the steps after the CFDI links.
      sql "$1" -e "UPDATE database_config SET Config_File = CONCAT(Config_File, '[FALBROOK]', CHAR(13), CHAR(10),
                   'ExecuteProcessAddon=on', CHAR(13), CHAR(10), 'ExecuteProcessOldProcess=on', CHAR(13), CHAR(10),
                   'IntakeCompanyId=$3', CHAR(13), CHAR(10), 'OwnTaxId=XAXX010101000', CHAR(13), CHAR(10))"
    fi
    echo "Created $1"
  fi
}
seed_company "${db}_company_a" demo000001 democoa001 'Demo Comercial del Norte, S.A. de C.V.' OruTest
seed_company "${db}_company_b" demo000002 democob001 'Demo Servicios del Sur, S.C.' dotNET01

# The settings of the demo server (kept when present, unless --reset), then
# the server's own database user with their password and the privileges
# docs/install.md names, limited to the demo databases: the demo (and the
# whole-cycle check) runs with no more than an admin grants.
"$root/scripts/demo-settings.sh" "$demo" "$db_port" "$api_port" $([ "$reset" = 1 ] && echo --reset)
password=$(sed -n 's/^Password=//p' "$demo/db.ini" | head -n 1 | tr -d '\r')
password=${password//\\/\\\\}  # a password the user wrote, as an SQL literal
password=${password//\'/\'\'}
databases="${db//_/\\_}\\_%"  # the prefix's databases, "_" taken as itself
sql -e "CREATE USER IF NOT EXISTS '$db'@'127.0.0.1';
        ALTER USER '$db'@'127.0.0.1' IDENTIFIED BY '$password';
        REVOKE ALL PRIVILEGES, GRANT OPTION FROM '$db'@'127.0.0.1';
        GRANT SELECT, INSERT, UPDATE, DELETE, CREATE TEMPORARY TABLES ON \`$databases\`.* TO '$db'@'127.0.0.1';"

# A reset starts the in-box folders of the CFDI intake afresh too: files left
# by an earlier run would keep the seeded ZIP's files from being delivered.
if [ "$reset" = 1 ]; then
  rm -rf "$demo"/files/inbox/demo00000?/*/VerifyCFDI "$demo"/files/inbox/demo00000?/*/CreateCFDI \
    "$demo"/files/inbox/demo00000?/*/Addons
fi
mkdir -p "$demo"/files/{temp,certificates,inbox,global,entities,delivery}
# A received CFDI 4.0 and its PDF wait in company A's VerifyCFDI folder for
# the in-box upload (once per fresh demo database). They are dated a minute
# back: the upload leaves files changed within the last seconds to their writer.
if [ -n "${fresh_company_a:-}" ]; then
  verify="$demo/files/inbox/demo000001/democoa001/VerifyCFDI"
  mkdir -p "$verify"
  cp "$root/db/demo/received_cfdi40.xml" "$root/db/demo/received_cfdi40.pdf" "$verify/"
  touch -d '1 minute ago' "$verify/received_cfdi40.xml" "$verify/received_cfdi40.pdf"
  # An invoice in the DAT text layout for the in-box action queue.
  create="$demo/files/inbox/demo000001/democoa001/CreateCFDI"
  mkdir -p "$create"
  cp "$root/db/demo/invoice_dat.dat" "$create/"
  touch -d '1 minute ago' "$create/invoice_dat.dat"
  # A CFDI reference list and a vendors' cancellation list wait in a
  # subfolder of the falbrook add-on's in-box folder, settled two minutes back.
  lists="$demo/files/inbox/demo000001/democoa001/Addons/listas"
  mkdir -p "$lists"
  cp "$root/db/demo/refcfdimi202405.xlsx" "$root/db/demo/cfdicanven202405.xls" "$lists/"
  touch -d '2 minutes ago' "$lists/refcfdimi202405.xlsx" "$lists/cfdicanven202405.xls"
  # The ledger's auxiliary and ending balances of May 2024 in another subfolder.
  ledger="$demo/files/inbox/demo000001/democoa001/Addons/contabilidad"
  mkdir -p "$ledger"
  cp "$root/db/demo/auxiliar202405.xls" "$root/db/demo/balfinal8523202405.xls" "$ledger/"
  touch -d '2 minutes ago' "$ledger/auxiliar202405.xls" "$ledger/balfinal8523202405.xls"
  # A plant's request in the shared folder of the ytr add-on (code "82" at
  # positions 8 and 9): the same invoice with folio 502.
  shared="$demo/files/inbox/demo000001/All_Companies/CreateCFDI"
  mkdir -p "$shared"
  sed '7s/501/502/' "$root/db/demo/invoice_dat.dat" > "$shared/request82.dat"
  touch -d '1 minute ago' "$shared/request82.dat"
fi
