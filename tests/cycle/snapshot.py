#!/usr/bin/env python3
"""What a demo run left, as text that two runs of the same work share.

  snapshot.py OUT --socket S --databases A,B,C --demo DIR [--standin-log FILE]

Writes OUT: every row of every table of the databases (sorted, one line a
row), the API stand-in's calls (method and path, counted) and the files under
the demo's file folders. What differs between two runs of the same work is
masked: date and time columns, the record ids the server makes, UUIDs and
date-times inside texts, seals, blobs (shown by their length, as ZIPs and
PDFs carry their own times) and how often a read (GET) was made; LEFT_OUT
names the few columns left out.

  snapshot.py --compare CLEAN OTHER

prints the lines of each that the other lacks, grouped by section, and exits
1 when there are any.
"""
import argparse
import base64
import collections
import io
import os
import re
import subprocess
import sys
import zipfile

DATE_TYPES = {"date", "datetime", "timestamp", "time", "year"}
# Columns left out of the comparison, with why. Retry counters count the
# refusal itself. The demo shipment's two split lines (from stock rows that
# tie) take their quantities 1 and 2 in either order, and the kardex's running
# positions and which of its lines the clearing marks with them; their count,
# quantities and values still compare, and the final stock in inventory_stock
# and items.
LEFT_OUT = {
    "Retries": None,
    "Line": {"inventory_kardex_detail", "inventory_transactions_detail", "purchases_sales_inventory"},
    "Stock_OnHand": {"inventory_kardex_detail"},
    "Stock_OnHandValue": {"inventory_kardex_detail"},
    "Stock_Committed": {"inventory_kardex_detail"},
    "Cleared": {"inventory_kardex_detail"},
    "Status": {"inventory_kardex_detail"},
    # The servers' own bookkeeping: the instance of each start (a killed
    # server's start leaves one more), the leases of the record-id digits in
    # the seconds of the run.
    "Id": {"server_instances"},
    "ProcessServer_Number": {"server_instances"},
    "Host": {"server_instances"},
    "Process_Id": {"server_instances"},
    "Process_Space": {"server_instances"},
    "Taken_Over": {"server_instances"},
    "Holder": {"id_digit_claims"},
    "Lease_Until": {"id_digit_claims"},
    "Renewals": {"id_digit_claims"},
    "ProcessServer_Instance": {"entities", "reports"},
}
# Counters whose numbers the rows take in the order they are done: a row
# whose end was refused is done in the next cycle and takes the next number
# then (the refused unit gave its number back), so which row holds which
# number may differ from a clean run. The rows show "<number>" for it, and a
# section of their own lists the numbers taken, by the columns that keep
# each series apart: a number taken twice or skipped still differs.
COUNTERS = {
    "gl_journals_master": ("Number", ("Company",)),
    "inventory_transactions": ("Number", ("Company",)),
}
# A month renumbered by a "GLRenumbering" request numbers its journals from
# the request's first number in date order, over the numbers the counter gave
# them: which numbers the company's other journals keep then depends on the
# order the journals were made in. For a company with such a month, the
# section shows each renumbered month's numbers and, of its other journals,
# their count and the numbers held twice; the counter's value (next_numbers)
# still shows a number skipped.
RENUMBERED_MONTHS = {
    "gl_journals_master": "SELECT j.Company, j.Number, CONCAT(r.Y, '-', r.M) FROM gl_journals_master j LEFT JOIN "
                          "(SELECT DISTINCT Company, Parameters_1 + 0 AS Y, Parameters_2 + 0 AS M FROM process "
                          "WHERE Process_Type = 'Utils' AND Parameters_0 = 'GLRenumbering' AND Status = 70) r "
                          "ON r.Company = j.Company AND r.Y = YEAR(j.Date) AND r.M = MONTH(j.Date)",
}
# Calls that are no work: a token per call made, and the log of each
# exchange with a PAC (a request the PAC left unanswered is asked, and
# logged, again).
CALLS_LEFT_OUT = {"POST /Auth/AuthTokens/TokenCreate", "POST /ServicesGlobal/ServiceDebug/Log"}
# A read asks nothing of the peer: a unit undone and done again reads again
# what it needs (a month's export its PDFs), and what was read is compared
# where it lands (attachments, files). Reads are shown as made, not counted.
READ_METHODS = {"GET"}


def left_out(table, column):
    return column in LEFT_OUT and (LEFT_OUT[column] is None or table in LEFT_OUT[column])
BLOB_TYPES = {"blob", "longblob", "mediumblob", "tinyblob", "binary", "varbinary"}
# Record ids the server makes: ten base-35 digits, the first of them the time
# the generator was made, so that those of one run share their first three
# (the demo's seed ids begin with "demo" and are kept). The prefixes are read
# from the Id columns of the run's databases.
ID_TEXT = re.compile(r"^[0-9a-z]{10}$")
UUID = re.compile(r"\b[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\b")
DATE_TIME = re.compile(r"\d{4}[-/]\d{2}[-/]\d{2}[ T]\d{2}:\d{2}:\d{2}(\.\d+)?|\d{2}/\d{2}/\d{4} \d{2}:\d{2}(:\d{2})?")
CLOCK = re.compile(r"\b\d{2}:\d{2}(:\d{2})?\b")
STAMP_TIME = re.compile(r"\b20\d{12}\b")  # yyyymmddhhnnss
DAY_IN_NAME = re.compile(r"\b20\d{6}(?=[A-Za-z_])")  # "20261216_Invoice.csv": the run's day
# Seals sign the document's date.
SEAL = re.compile(r'\b([Ss]ello|[Ss]elloSAT|[Ss]elloCFD)="[^"]*"')
made_id = None


def learn_ids(socket, databases):
    global made_id
    prefixes = set()
    for database in databases:
        found = sql(socket, "SELECT TABLE_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = "
                    f"'{database}' AND COLUMN_NAME = 'Id'")
        for table in found.split():
            for value in sql(socket, f"SELECT DISTINCT LEFT(`Id`, 10) FROM `{table}` WHERE LENGTH(`Id`) = 10",
                             database).split():
                if ID_TEXT.match(value) and not value.startswith("demo"):
                    prefixes.add(value[:3])
    made_id = re.compile("(" + "|".join(sorted(prefixes)) + ")[0-9a-z]{7}") if prefixes else None


def mask(text):
    text = UUID.sub("<uuid>", text)
    text = DATE_TIME.sub("<date-time>", text)
    text = CLOCK.sub("<time>", text)
    text = STAMP_TIME.sub("<time>", text)
    text = DAY_IN_NAME.sub("<day>", text)
    text = SEAL.sub(r'\1="<seal>"', text)
    return made_id.sub("<id>", text) if made_id else text


def sql(socket, query, database=None):
    command = ["mariadb", "--no-defaults", "-S", socket, "-uroot", "-N", "-B", "-r", "-e", query]
    if database:
        command.insert(-2, database)
    return subprocess.run(command, check=True, capture_output=True, text=True, errors="replace").stdout


def tables(socket, database):
    rows = sql(socket, "SELECT TABLE_NAME, COLUMN_NAME, DATA_TYPE FROM information_schema.COLUMNS "
               f"WHERE TABLE_SCHEMA = '{database}' ORDER BY TABLE_NAME, ORDINAL_POSITION")
    found = collections.OrderedDict()
    for line in rows.splitlines():
        table, column, kind = line.split("\t")
        found.setdefault(table, []).append((column, kind.lower()))
    return found


# The e-accounting journal entries of a period (a ZIP of one "Polizas" XML)
# carry each journal's number: such an attachment is shown by its entries,
# sorted, with the number masked as in the journals, and without its size,
# which follows the numbers' digits. Any other blob, or one that is not
# such a ZIP, is shown by its length.
BLOB_TEXT = re.compile(r"<blob:([A-Za-z0-9+/=]*)>")


def polizas_text(data):
    try:
        with zipfile.ZipFile(io.BytesIO(data)) as archive:
            names = archive.namelist()
            if len(names) != 1:
                return None
            xml = archive.read(names[0]).decode("utf-8-sig")
    except (zipfile.BadZipFile, UnicodeDecodeError, ValueError):
        return None
    start = xml.find("<Poliza ")
    if not xml.lstrip().startswith("<Polizas") or start < 0:
        return None
    entries = sorted(re.sub(r'NumUnIdenPol="\d+"', 'NumUnIdenPol="<number>"', entry)
                     for entry in re.findall(r"<Poliza\b.*?</Poliza>", xml, re.S))
    text = xml[:start] + "".join(entries)
    return "<polizas " + text.replace("\r", "\\r").replace("\n", "\\n") + ">"


def shown_blobs(line, size_at):
    def one(found):
        data = base64.b64decode(found.group(1))
        return polizas_text(data) or f"<{len(data)} bytes>"
    shown = BLOB_TEXT.sub(one, line)
    if size_at is not None and "<polizas " in shown:
        fields = shown.split(" | ")
        fields[size_at] = "<size>"
        shown = " | ".join(fields)
    return shown


def table_lines(socket, database, table, columns):
    shown = []
    size_at = None
    for column, kind in columns:
        if kind in DATE_TYPES or left_out(table, column):
            continue
        if table == "attachments" and column == "File_Size":
            size_at = len(shown)
        if table in COUNTERS and column == COUNTERS[table][0]:
            shown.append("'<number>'")
        elif table == "attachments" and kind in BLOB_TYPES:
            shown.append(f"IFNULL(CONCAT('<blob:', REPLACE(REPLACE(TO_BASE64(`{column}`), '\\n', ''), '\\r', ''), "
                         f"'>'), 'NULL')")
        elif kind in BLOB_TYPES:
            shown.append(f"IFNULL(CONCAT('<', LENGTH(`{column}`), ' bytes>'), 'NULL')")
        else:
            # Tabs and line ends inside a value stay on its line.
            shown.append(f"IFNULL(REPLACE(REPLACE(REPLACE(`{column}`, '\\\\', '\\\\\\\\'), '\\r', '\\\\r'), "
                         f"'\\n', '\\\\n'), 'NULL')")
    if not shown:
        return []
    out = sql(socket, f"SELECT CONCAT_WS(' | ', {', '.join(shown)}) FROM `{table}`", database)
    return sorted(mask(shown_blobs(line, size_at)) for line in out.splitlines())


def standin_calls(log):
    counts = collections.Counter()
    if log and os.path.exists(log):
        with open(log, errors="replace") as lines:
            for line in lines:
                found = re.search(r"\b(GET|POST|PUT|DELETE) (/\S*)", line)
                call = f"{found.group(1)} {mask(found.group(2).split('?')[0])}" if found else ""
                if call and call not in CALLS_LEFT_OUT:
                    counts[call] += 1
    return [f"{call}: called" if call.split(" ")[0] in READ_METHODS else f"{call}: {count} calls"
            for call, count in sorted(counts.items())]


def files(demo):
    shown = []
    root = os.path.join(demo, "files")
    for folder, _, names in os.walk(root):
        for name in names:
            shown.append(mask(os.path.relpath(os.path.join(folder, name), root)))
    return sorted(shown)


def renumbered_taken(rows, taken):
    """The numbers taken of a company with a renumbered month, as the comment
    of RENUMBERED_MONTHS says; the others' lines as they are."""
    months = collections.defaultdict(list)
    others = collections.defaultdict(collections.Counter)
    for row in rows.splitlines():
        company, number, month = (row.split("\t") + ["", "", ""])[:3]
        if month not in ("", "NULL"):
            months[(company, month)].append(number)
        else:
            others[company][number] += 1
    renumbered = {company for company, _ in months}
    lines = [line for line in taken if line.split(" | ")[0] not in renumbered]
    for (company, month), numbers in months.items():
        lines.append(f"{company} | renumbered {month}: {', '.join(sorted(numbers, key=lambda n: int(n) if n.isdigit() else -1))}")
    for company in renumbered:
        twice = sorted(n for n, count in others[company].items() if count > 1)
        lines.append(f"{company} | {sum(others[company].values())} other journals, numbers held twice: "
                     f"{', '.join(twice) or 'none'}")
    return sorted(mask(line) for line in lines)


def write(args):
    learn_ids(args.socket, args.databases.split(","))
    sections = collections.OrderedDict()
    for database in args.databases.split(","):
        for table, columns in tables(args.socket, database).items():
            names = " | ".join(c for c, k in columns if k not in DATE_TYPES and not left_out(table, c))
            sections[f"{database}.{table} [{names}]"] = table_lines(args.socket, database, table, columns)
            if table in COUNTERS:
                counter, series = COUNTERS[table]
                keys = ", ".join(f"`{c}`" for c in series + (counter,))
                taken = sorted(mask(line) for line in sql(
                    args.socket, f"SELECT CONCAT_WS(' | ', {keys}) FROM `{table}`", database).splitlines())
                if table in RENUMBERED_MONTHS:
                    taken = renumbered_taken(sql(args.socket, RENUMBERED_MONTHS[table], database), taken)
                sections[f"{database}.{table} numbers taken [{' | '.join(series + (counter,))}]"] = taken
    sections["api stand-in calls"] = standin_calls(args.standin_log)
    sections["files"] = files(args.demo)
    with open(args.out, "w") as out:
        for name, lines in sections.items():
            out.write(f"== {name}\n")
            for line in lines:
                out.write(line + "\n")


def read(path):
    sections = collections.OrderedDict()
    name = ""
    with open(path) as lines:
        for line in lines:
            line = line.rstrip("\n")
            if line.startswith("== "):
                name = line[3:]
                sections[name] = collections.Counter()
            else:
                sections[name][line] += 1
    return sections


def shown(line):
    return line if len(line) <= 300 else line[:300] + " ..."


def compare(clean_path, other_path):
    clean, other = read(clean_path), read(other_path)
    differs = False
    for name in list(clean) + [n for n in other if n not in clean]:
        a, b = clean.get(name, collections.Counter()), other.get(name, collections.Counter())
        lost, more = sorted((a - b).elements()), sorted((b - a).elements())
        if not lost and not more:
            continue
        differs = True
        print(f"== {name}")
        columns = name[name.find("[") + 1:-1].split(" | ") if name.endswith("]") else []
        # Rows changed in place show the columns that differ.
        while lost and more and columns and len(lost[0].split(" | ")) == len(columns) == len(more[0].split(" | ")):
            left, right = lost.pop(0).split(" | "), more.pop(0).split(" | ")
            changed = [f"{c}: {shown(x)!r} -> {shown(y)!r}" for c, x, y in zip(columns, left, right) if x != y]
            print(f"  row changed: {'; '.join(changed)}")
        for line in lost:
            print(f"  only in the clean run: {shown(line)}")
        for line in more:
            print(f"  only in the other run: {shown(line)}")
    return 1 if differs else 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out", nargs="?")
    parser.add_argument("--socket")
    parser.add_argument("--databases")
    parser.add_argument("--demo")
    parser.add_argument("--standin-log")
    parser.add_argument("--compare", nargs=2, metavar=("CLEAN", "OTHER"))
    args = parser.parse_args()
    if args.compare:
        sys.exit(compare(*args.compare))
    write(args)


if __name__ == "__main__":
    main()
