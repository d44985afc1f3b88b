"""Compares what the kit wrote with the tables of docs/formats.md, in both directions.

HDF5: every dataset of the file is in the dataset table of its file format version with the type,
columns and "Units" the table gives; every dataset the table writes under the options (and data
facts) the caller names is in the file, and none is in the file that the table writes only under
an option the caller did not use. In a compressed file (the scale-offset filter on any dataset)
every double dataset keeps the number of decimals the document's table of decimals gives it.

CSV (made from that HDF5 file by the kit's converter, or with --from-recording straight from the
recording the HDF5 file was made from): the header lines are the document's column table of that
generation, column for column and in order (no column missing, none extra); each column's unit in
the table is the unit the output gives (the header's "(...)" or the "Units" of the dataset the
column is read from); and every data line holds, column by column, the values of the dataset rows
the table names as the column's source. A CSV made from the HDF5 file holds the file's values as
they are; one made from the recording holds them before the file stored them, so where a dataset
keeps a fixed number of decimals (the scale-offset filter of a compressed file) the cell may differ
from the stored value by up to a unit of the last stored decimal.

Usage: check_formats.py <formats.md> <file.h5> [--written TERM,...] [--csv FILE] [--delimiter C]
[--decimal C] [--from-recording]
TERMs are the conversion options used (always, store_si, store_filtered, store_raw,
store_all_sensors) and the data facts of the recording ("raw logging"); C after --decimal is the
CSV numbers' decimal separator. Exit status 1 with a line per difference."""
import argparse
import re
import sys

import h5py

TYPES = {"<u8": "H5T_STD_U64LE", "<u4": "H5T_STD_U32LE", "<i4": "H5T_STD_I32LE", "<i8": "H5T_STD_I64LE",
         "<u2": "H5T_STD_U16LE", "|u1": "H5T_STD_U8LE", "<f8": "H5T_IEEE_F64LE"}
OPTIONS = {"always", "store_si", "store_filtered", "store_raw", "store_all_sensors"}
# Terms that depend on the recording's data rather than on an option: never required unless named.
DATA_TERMS = {"raw logging", "a data-status row"}
DEFAULT_WRITTEN = "always,store_si,store_filtered"
DECIMALS_MARKER = "<!-- decimals: compressed files -->"
CSV_MARKERS = {4: "<!-- csv columns: first generation -->", 5: "<!-- csv columns: second generation -->"}


def unquote(cell):
    """A table cell's text: `code` and "quoted" cells lose their marks (a quoted text keeps its spaces)."""
    cell = cell.strip()
    if len(cell) >= 2 and cell[0] == cell[-1] and cell[0] in "`\"":
        return cell[1:-1]
    return cell


def table_after(text, marker):
    """The rows of the Markdown table that follows `marker`: a list of dicts by header name."""
    if marker not in text:
        sys.exit("no table marked %s in the document" % marker)
    lines = text.split(marker, 1)[1].lstrip("\n").splitlines()
    split = lambda line: line.strip()[1:-1].split("|")
    header = [c.strip() for c in split(lines[0])]
    rows = []
    for line in lines[2:]:
        if not line.startswith("|"):
            break
        cells = split(line)
        if len(cells) != len(header):
            sys.exit("%s: row with %d cells under %d headers: %s" % (marker, len(cells), len(header), line))
        rows.append(dict(zip(header, cells)))
    return rows


def dataset_table(text, version):
    """path -> (type, columns, units, written) of the dataset table of `version`."""
    rows = table_after(text, "<!-- datasets: version %d -->" % version)
    return {unquote(r["Path"]): (unquote(r["Type"]), r["Columns"].strip(), r["Units"].strip(), r["Written"].strip())
            for r in rows}


def case_ids(f, version):
    if version >= 5:
        return [name for name, g in f["Sensors"].items()
                if isinstance(g, h5py.Group) and text_of(g.attrs.get("Sensor Type", b"")).startswith("IMU")]
    return [c.decode("ascii").rstrip("\0") for c in f.attrs["CaseIdList"]]


def text_of(value):
    if isinstance(value, bytes):
        value = value.decode("ascii")
    return str(value).rstrip("\0")


def describe(ds):
    """(type, columns, units) of a dataset, in the document's terms."""
    dt = ds.dtype
    if dt.names:
        kind, columns = "compound", ", ".join(dt.names)
    elif dt.kind == "S":
        kind, columns = "string", "1"
    else:
        kind = TYPES.get(dt.str, dt.str)
        columns = str(ds.shape[1]) if len(ds.shape) == 2 else "1"
    return kind, columns, text_of(ds.attrs.get("Units", b""))


def condition_terms(condition, problems, path):
    terms = [t.strip() for t in condition.split(" and ")]
    unknown = [t for t in terms if t not in OPTIONS and t not in DATA_TERMS]
    if unknown:
        problems.append("%s: the document's condition %r has unknown terms %r" % (path, condition, unknown))
    return terms


def check_datasets(text, f, version, ids, written, problems):
    table = dataset_table(text, version)
    found = set()

    def visit(name, obj):
        if not isinstance(obj, h5py.Dataset):
            return
        path = "/" + "/".join("<case id>" if p in ids else p for p in name.split("/"))
        found.add(path)
        if path not in table:
            problems.append("%s: in the file, not in the document's table" % path)
            return
        actual, expected = describe(obj), table[path][:3]
        if actual != expected:
            problems.append("%s: the file has (type, columns, units) %r, the document %r" % (path, actual, expected))
        terms = condition_terms(table[path][3], problems, path)
        missing = [t for t in terms if t in OPTIONS and t not in written]
        if missing:
            problems.append("%s: in the file, but the document writes it only with %s" % (path, " and ".join(missing)))

    f.visititems(visit)
    for path, row in table.items():
        terms = condition_terms(row[3], problems, path)
        if all(t in written for t in terms) and path not in found:
            problems.append("%s: in the document as written (%s), not in the file" % (path, row[3]))
    return len(found)


def check_decimals(text, f, version, ids, problems):
    """A compressed file (one with the scale-offset filter on any dataset) keeps each double dataset
    to the decimals of the document's table, and the table names only datasets of the version's
    dataset table; the doubles of a file without the filter are stored whole. Returns the number of
    double datasets compared."""
    table = dataset_table(text, version)
    want = {}
    for row in table_after(text, DECIMALS_MARKER):
        if int(row["Version"]) != version:
            continue
        for name in re.findall(r"`([^`]+)`", row["Datasets"]):
            path = dataset_path(name, "<case id>", version)
            if path not in table:
                problems.append("decimals: %s is not in the document's dataset table" % path)
            want[path] = int(row["Decimals"])
    datasets = []  # (path, dtype kind, decimals kept or None)

    def visit(name, obj):
        if isinstance(obj, h5py.Dataset):
            path = "/" + "/".join("<case id>" if p in ids else p for p in name.split("/"))
            datasets.append((path, obj.dtype.kind, obj.scaleoffset))

    f.visititems(visit)
    if all(decimals is None for _, _, decimals in datasets):
        return 0
    compared = 0
    for path, kind, decimals in datasets:
        if kind != "f":
            continue
        compared += 1
        if decimals != want.get(path):
            problems.append("decimals: %s keeps %s, the document says %s" %
                            (path, "all" if decimals is None else decimals, want.get(path, "nothing")))
    return compared


# ---- CSV -------------------------------------------------------------------------------------

SOURCE = re.compile(r"^`([^`]+)`(?:\[(\d+)\])?$")


def source_of(cell):
    """(dataset path template, column or None) of a Source cell, or None when it names no dataset."""
    m = SOURCE.match(cell.strip())
    return (m.group(1), int(m.group(2)) if m.group(2) else None) if m else None


def dataset_path(template, case_id, version):
    path = template.replace("<case id>", case_id)
    if path.startswith("/"):
        return path
    return ("/Sensors/%s/%s" if version >= 5 else "/%s/%s") % (case_id, path)


def output_unit(f, name, source, case_id, version):
    """The unit the output gives a column: the header's "(...)", else the "Units" of its source."""
    paren = re.search(r"\(([^)]*)\)", name)
    if paren:
        return paren.group(1)
    if source is None:
        return ""
    path = dataset_path(source[0], case_id, version)
    return text_of(f[path].attrs.get("Units", b"")) if path in f else ""


def read_csv(path, delimiter):
    with open(path, encoding="ascii") as csv:
        return [line.rstrip("\n").split(delimiter) for line in csv]


class Values:
    """Compares cells with dataset rows; the first few differences of each column are reported."""

    def __init__(self, f, problems, from_recording=False):
        self.f, self.problems, self.cache, self.reported = f, problems, {}, {}
        self.from_recording, self.steps = from_recording, {}
        self.compared = 0

    def stored_step(self, path):
        """A unit of the last decimal a dataset stores (0 when it stores its values whole): the
        filter keeps a value on a grid of that step from its chunk's least value, and reads a value
        whose grid point is the fill value back as 0, so a stored value lies within one step."""
        if path not in self.steps:
            decimals = self.f[path].scaleoffset if self.from_recording and path in self.f else None
            self.steps[path] = 10.0 ** -decimals if decimals is not None else 0.0
        return self.steps[path]

    def rows(self, path):
        if path not in self.cache:
            self.cache[path] = self.f[path][()] if path in self.f else None
        return self.cache[path]

    def compare(self, what, cell, path, column, row, decimal):
        data = self.rows(path)
        if data is None or row >= len(data):
            return self.differ(what, "the cell is %r; the file has no row %d of %s" % (cell, row, path))
        value = data[row] if column is None else data[row][column]
        self.compared += 1
        try:
            number = float(cell.replace(decimal, "."))
        except ValueError:
            return self.differ(what, "line %d: %r is not a number (%s row %d is %r)" % (row, cell, path, row, value))
        if hasattr(value, "dtype") and value.dtype.kind in "ui":
            wrong = number != float(int(value)) or cell != str(int(value))
        else:  # "%f": six decimals, rounded; the stored decimals, rounded in single precision
            step = self.stored_step(path)
            slack = step + 1.2e-7 * abs(float(value)) if step else 4e-16 * abs(float(value))
            wrong = abs(number - float(value)) > 6e-7 + slack
        if wrong:
            self.differ(what, "line %d: %r, but %s row %d%s is %r" %
                        (row, cell, path, row, "" if column is None else " column %d" % column, value))

    def differ(self, what, text):
        self.reported[what] = self.reported.get(what, 0) + 1
        if self.reported[what] <= 3:
            self.problems.append("CSV %s: %s" % (what, text))


def first_difference(got, want):
    for k, (g, w) in enumerate(zip(got, want)):
        if g != w:
            return "at cell %d the output has %r, the document %r" % (k, g, w)
    return "the output has %d cells, the document %d" % (len(got), len(want))


def check_csv_v1(text, f, csv, decimal, problems, from_recording):
    columns = table_after(text, CSV_MARKERS[4])
    first = [c for c in columns if c["Written"].strip() == "first"]
    group = [c for c in columns if c["Written"].strip() != "first"]
    if len(csv) < 3:
        problems.append("CSV: %d lines, too short to check" % len(csv))
        return 0
    ids = [i for i in csv[2][0].split("Monitor Case IDs= ", 1)[-1].split(":") if i]
    if set(ids) != set(case_ids(f, 4)):
        problems.append("CSV: case ids %r in the metadata, %r in the HDF5 file" % (ids, case_ids(f, 4)))
        return 0
    flags = {"always", "store_raw" if "Raw" in f[ids[0]] else "", "store_si" if "Calibrated" in f[ids[0]] else ""}
    for c in group:
        condition_terms(c["Written"].strip(), problems, "CSV column " + unquote(c["Column"]))
    present = [c for c in group if c["Written"].strip() in flags]
    want = [unquote(c["Column"]) for c in first] + [unquote(c["Column"]) for _ in ids for c in present]
    if csv[0] != want:
        problems.append("CSV header differs from the document's columns (%s): %s" %
                        (", ".join(sorted(t for t in flags if t)), first_difference(csv[0], want)))
        return 0
    for c in group:
        name, unit = unquote(c["Column"]), c["Unit"].strip()
        actual = output_unit(f, name, source_of(c["Source"]), ids[0], 4)
        if unit != actual:
            problems.append("CSV column %r: the document's unit is %r, the output's %r" % (name, unit, actual))
    values = Values(f, problems, from_recording)
    for row, line in enumerate(csv[1:]):
        if len(line) != len(want):
            values.differ("line length", "line %d has %d cells, the header %d" % (row, len(line), len(want)))
            continue
        at = len(first)
        for case_id in ids:
            for c in present:
                source = source_of(c["Source"])
                if source is not None:
                    path = dataset_path(source[0], case_id, 4)
                    values.compare(unquote(c["Column"]), line[at], path, source[1], row, decimal)
                at += 1
    return values.compared


def check_csv_v2(text, f, csv, decimal, problems, from_recording):
    columns = table_after(text, CSV_MARKERS[5])
    time_columns = [c for c in columns if c["Column"].strip() == "0"]
    group = [c for c in columns if c["Column"].strip() != "0"]
    ids = case_ids(f, 5)
    if len(csv) < 4 or len(time_columns) != 1:
        problems.append("CSV: %d lines / %d time columns, nothing to check" % (len(csv), len(time_columns)))
        return 0
    width = len(group)
    order = [csv[0][1 + k * width] if 1 + k * width < len(csv[0]) else "" for k in range(len(ids))]
    if sorted(order) != sorted(ids):
        problems.append("CSV: sensors %r in the header, %r in the HDF5 file" % (order, ids))
        return 0
    for n, title in enumerate(("Line 1", "Line 2", "Line 3")):
        want = [unquote(time_columns[0][title])]
        for k, case_id in enumerate(order):
            for c in group:
                cell = unquote(c[title])
                if cell == "<label>":  # the sensor's label: taken as the output has it
                    at = 1 + k * width + group.index(c)
                    cell = csv[n][at] if at < len(csv[n]) else cell
                want.append(cell.replace("<case id>", case_id))
        if csv[n] != want:
            problems.append("CSV header line %d differs from the document: %s" % (n + 1, first_difference(csv[n], want)))
            return 0
    for c in time_columns + group:
        name = "column %s (%s)" % (c["Column"].strip(), unquote(c["Line 2"]) or unquote(c["Line 3"]))
        actual = output_unit(f, "", source_of(c["Source"]), order[0], 5)
        if c["Unit"].strip() != actual:
            problems.append("CSV %s: the document's unit is %r, the output's %r" % (name, c["Unit"].strip(), actual))
    values = Values(f, problems, from_recording)
    time_source = source_of(time_columns[0]["Source"])
    for row, line in enumerate(csv[3:]):
        if len(line) != 1 + width * len(order):
            values.differ("line length", "line %d has %d cells, not %d" % (row, len(line), 1 + width * len(order)))
            continue
        if time_source is not None:
            values.compare("time", line[0], dataset_path(time_source[0], order[0], 5), time_source[1], row, decimal)
        for k, case_id in enumerate(order):
            for j, c in enumerate(group):
                source, cell = source_of(c["Source"]), line[1 + k * width + j]
                if source is None:
                    continue
                path = dataset_path(source[0], case_id, 5)
                what = "column %s of %s" % (c["Column"].strip(), case_id)
                if cell == "":  # a disabled sensor: its dataset is not as long as "Time"
                    if values.rows(path) is not None and len(values.rows(path)) == len(values.rows(
                            dataset_path(time_source[0], case_id, 5))):
                        values.differ(what, "line %d is empty, but %s has every row" % (row, path))
                    continue
                values.compare(what, cell, path, source[1], row, decimal)
    return values.compared


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("document")
    parser.add_argument("h5")
    parser.add_argument("--written", default=DEFAULT_WRITTEN)
    parser.add_argument("--csv")
    parser.add_argument("--delimiter", default=",")
    parser.add_argument("--decimal", default=".")
    parser.add_argument("--from-recording", action="store_true")
    args = parser.parse_args()
    written = {t.strip() for t in args.written.split(",") if t.strip()}
    with open(args.document, encoding="utf-8") as doc:
        text = doc.read()
    problems = []
    with h5py.File(args.h5, "r") as f:
        version = int(f.attrs["FileFormatVersion"])
        ids = case_ids(f, version)
        if not ids:
            problems.append("no sensor in the file")
        count = check_datasets(text, f, version, ids, written, problems)
        note = "%d datasets (%d with their decimals)" % (count, check_decimals(text, f, version, ids, problems))
        if args.csv:
            csv = read_csv(args.csv, args.delimiter)
            check = check_csv_v2 if version >= 5 else check_csv_v1
            note += ", %s values of %s" % (check(text, f, csv, args.decimal, problems, args.from_recording), args.csv)
    for p in problems:
        print("version %d: %s" % (version, p))
    print("version %d: %s of %s compared with the document (written: %s)" %
          (version, note, args.h5, ", ".join(sorted(written))))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
